#include "ui/forms/WebEngineGl.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Qt's global share context has no public setter. These functions are what Qt
// and the web engine themselves use to install it; QtGui exports them.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

// The context put in place by DeferWebEngineGlContext(); created once.
QOpenGLContext* gDeferred = nullptr;
bool gStarted = false;

void ReleaseDeferredContext()
{
    if (qt_gl_global_share_context() == gDeferred)
        qt_gl_set_global_share_context(nullptr);
    delete gDeferred;
    gDeferred = nullptr;
}

} // namespace

void DeferWebEngineGlContext()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qt_gl_global_share_context())
        return;
    // With a global share context in place, neither the application nor the
    // engine's start routine makes one; both only check that one is set.
    gDeferred = new QOpenGLContext;
    qt_gl_set_global_share_context(gDeferred);
    qAddPostRoutine(ReleaseDeferredContext);
}

void StartWebEngineGlContext()
{
    if (!gDeferred || gStarted || qt_gl_global_share_context() != gDeferred)
        return;
    gStarted = true;
    // Made before the application: it has no screen yet, and the platform's
    // context needs one.
    gDeferred->setScreen(QGuiApplication::primaryScreen());
    gDeferred->setFormat(QSurfaceFormat::defaultFormat());
    gDeferred->create();
}
