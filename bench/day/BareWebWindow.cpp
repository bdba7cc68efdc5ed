// The baseline of the program's figures: a bare Qt Widgets program showing
// one window with a web view, built and installed as the program is.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWebEngineView window;
    window.setObjectName(QStringLiteral("bareWebWindow"));
    window.setWindowTitle(QStringLiteral("hello"));
    window.resize(350, 612);
    window.setHtml(QStringLiteral("<p>hello</p>"));
    window.show();
    return app.exec();
}
