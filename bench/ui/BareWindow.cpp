// The baseline of the program start benchmark: a bare Qt program showing one
// empty window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setObjectName(QStringLiteral("bareWindow"));
    window.resize(350, 612);
    window.show();
    return app.exec();
}
