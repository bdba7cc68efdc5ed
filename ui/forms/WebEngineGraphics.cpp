#include "ui/forms/WebEngineGraphics.h"

#include <QCoreApplication>
#include <QOpenGLContext>

// Qt's global share context has no public setter. These functions are what Qt
// and the web engine themselves use to install it; QtGui exports them.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

// The context put in place by PrepareWebEngineGraphics(); the web module creates it.
QOpenGLContext* gDeferred = nullptr;

constexpr char kXcbGlIntegration[] = "QT_XCB_GL_INTEGRATION";

void ReleaseDeferredContext()
{
    if (qt_gl_global_share_context() == gDeferred)
        qt_gl_set_global_share_context(nullptr);
    delete gDeferred;
    gDeferred = nullptr;
}

// Runs as the application is made, once its platform exists: has the X11
// platform settle its (absent) OpenGL support now, then drops the setting, so
// that programs started from here (a file's viewer) keep their OpenGL.
void SettleWithoutXcbGl()
{
    QOpenGLContext::supportsThreadedOpenGL();
    qunsetenv(kXcbGlIntegration);
}

} // namespace

void PrepareWebEngineGraphics()
{
    // Even unused, the X11 platform's OpenGL support loads the driver stack
    // when the engine starts (it asks for the display's configs).
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !qEnvironmentVariableIsSet("QSG_RHI_BACKEND")
        && !qEnvironmentVariableIsSet(kXcbGlIntegration)) {
        qputenv(kXcbGlIntegration, "none");
        qAddPreRoutine(SettleWithoutXcbGl);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qt_gl_global_share_context())
        return;
    // With a global share context in place, neither the application nor the
    // engine's start makes one; both only check that one is set (the engine,
    // loaded after the application exists, warns without one).
    gDeferred = new QOpenGLContext;
    qt_gl_set_global_share_context(gDeferred);
    qAddPostRoutine(ReleaseDeferredContext);
}
