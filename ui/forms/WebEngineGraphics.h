#pragma once
// How the web views draw.
//
// The views draw through Qt Quick's software renderer. The pages they show
// (the chat page, the groupware page) are text and small pictures, which the
// engine rasterises on its own threads anyway; handing each frame to an
// OpenGL scene graph instead loads the whole driver stack into the program
// (with Mesa: the driver, libLLVM and the rasteriser's threads, some 20 MiB of
// heap per window) and waits a GL frame for every update. So, on X11, the
// program also runs without Qt's OpenGL support. A user who picks a scene graph
// backend (QT_QUICK_BACKEND, QSG_RHI_BACKEND) or an X11 OpenGL integration
// (QT_XCB_GL_INTEGRATION) keeps their choice.
//
// The engine also needs Qt::AA_ShareOpenGLContexts and a global share context
// that exists before the application object; Qt would make and create that
// context as the application starts, loading the driver stack at the login
// screen. Here the context object is put in place before the application
// exists, so that Qt and the engine make none of their own. The web module
// (ui/web) picks the renderer and creates the context, when the views draw
// through OpenGL, as it is loaded for the first web view: this part needs
// QtGui alone.

// Call in main() before the QApplication exists.
void PrepareWebEngineGraphics();
