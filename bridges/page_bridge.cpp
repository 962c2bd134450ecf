#include "bridges/page_bridge.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "shell/shell_log.h"

namespace {

QString readResource(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// qwebchannel.js, cefwin.js and the glue in one function scope, so that only
// CefWin and WinControl reach the page.
const QString& bridgeScript() {
    static const QString script = "(function () {\n" + readResource(":/qtwebchannel/qwebchannel.js") + "\n" +
                                  readResource(":/tessera/cefwin.js") + "\n" +
                                  readResource(":/tessera/page_glue.js") + "\n})();\n";
    return script;
}

}  // namespace

PageBridge::PageBridge(QWebEnginePage* page, Handler handler) : QObject(page), handler_(std::move(handler)) {
    auto* channel = new QWebChannel(page);
    channel->registerObject("tessera", this);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName("cefwin");
    script.setSourceCode(bridgeScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    page->scripts().insert(script);
}

bool PageBridge::WINDOW_COMMAND(const QVariantList& args) { return handler_(bridges::kWindowCommandMessage, args); }

void PageBridge::log(const QString& level, const QString& text) {
    if (level == "error")
        LOGE("{}", text.toStdString());
    else
        LOGD("{}", text.toStdString());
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
