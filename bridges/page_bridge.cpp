#include "bridges/page_bridge.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>

#include <spdlog/spdlog.h>

namespace {

QString readResource(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

QString jsString(const QString& text) {
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// qwebchannel.js, cefwin.js, the glue and the sub-frames' error page in one
// function scope, so that only CefWin and WinControl reach the page; the glue
// gets the trusted origins.
QString bridgeScript(const TrustedOrigins& trust) {
    static const QString code = readResource(":/qtwebchannel/qwebchannel.js") + "\n" +
                                readResource(":/tessera/cefwin.js") + "\n" + readResource(":/tessera/page_glue.js") +
                                "\n" + readResource(":/tessera/frame_error.js");
    const QString trusted = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(trust.origins())).toJson(QJsonDocument::Compact));
    return "(function () {\nvar TRUSTED = " + trusted + ", TRUST_WHERE = " + jsString(trust.where()) + ";\n" + code +
           "\n})();\n";
}

// window: and service: requests of untrusted frames never reach their
// handlers; the page learns why in its console.
class SchemeGuard : public QWebEngineUrlRequestInterceptor {
public:
    explicit SchemeGuard(PageBridge* bridge) : QWebEngineUrlRequestInterceptor(bridge), bridge_(bridge) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != "window" && scheme != "service") return;
        if (bridge_->trust().trusts(info.initiator())) return;
        info.block(true);
        QMetaObject::invokeMethod(bridge_, [bridge = bridge_, scheme, from = info.initiator()] {
            bridge->refuse(scheme + ":", from);
        }, Qt::QueuedConnection);
    }

private:
    PageBridge* bridge_;
};

}  // namespace

PageBridge::PageBridge(QWebEnginePage* page, std::shared_ptr<const TrustedOrigins> trust, Handler handler)
    : QObject(page), page_(page), trust_(std::move(trust)), handler_(std::move(handler)) {
    auto* channel = new QWebChannel(page);
    channel->registerObject("tessera", this);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    page->setUrlRequestInterceptor(new SchemeGuard(this));

    QWebEngineScript script;
    script.setName("cefwin");
    script.setSourceCode(bridgeScript(*trust_));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    page->scripts().insert(script);
}

void PageBridge::refuse(const QString& bridge, const QUrl& url) {
    const QString text = trust_->refusal(bridge, url);
    SPDLOG_INFO("{}", text.toStdString());
    // in the application's own world: the page cannot silence it
    page_->runJavaScript("console.error(" + jsString(text) + ")", QWebEngineScript::ApplicationWorld);
}

// The channel's transport lives only in the top frame, so the caller is the
// page's own document.
bool PageBridge::WINDOW_COMMAND(const QVariantList& args) {
    if (!trust_->trusts(page_->url())) {
        refuse("CefWin", page_->url());
        return false;
    }
    return handler_(bridges::kWindowCommandMessage, args);
}

void PageBridge::log(const QString& level, const QString& text) {
    if (!trust_->trusts(page_->url())) return;  // nobody else writes to the shell's log
    if (level == "error")
        SPDLOG_ERROR("{}", text.toStdString());
    else
        SPDLOG_DEBUG("{}", text.toStdString());
}

bridges::CommandArgs toCommandArgs(const QVariantList& args) {
    bridges::CommandArgs out;
    out.reserve(static_cast<std::size_t>(args.size()));
    for (const QVariant& v : args) {
        switch (v.typeId()) {
        case QMetaType::QString: out.emplace_back(v.toString().toStdString()); break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: out.emplace_back(static_cast<std::int64_t>(v.toLongLong())); break;
        case QMetaType::Bool: out.emplace_back(v.toBool()); break;
        case QMetaType::Double: out.emplace_back(v.toDouble()); break;
        default: out.emplace_back(bridges::BadArg{}); break;  // null, lists, objects
        }
    }
    return out;
}
