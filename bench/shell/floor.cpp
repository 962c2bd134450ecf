// The floor of the start-up benchmark: the least a Qt WebEngine window needs
// to show a local page.
#include <QApplication>
#include <QScreen>
#include <QUrl>
#include <QWebEngineView>
#include <unistd.h>

int main(int argc, char** argv) {
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    QWebEngineView view;
    // the shell's default size, so both paint the same area
    view.resize(QGuiApplication::primaryScreen()->availableSize() * 3 / 4);
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return QApplication::exec();
}
