#pragma once
// The OpenGL context that the web engine shares with the windows.
//
// The engine needs Qt::AA_ShareOpenGLContexts and a global share context that
// exists before the application object. Qt makes and creates that context as
// the application starts, and creating it loads the whole OpenGL driver stack
// (with Mesa: the driver, libLLVM, and the rasteriser's threads) long before
// the first web page, at the login screen. Here the context object is put in
// place before the application exists, so that Qt and the engine use it and
// make none of their own, and it is created only for the first web view.

// Call in main() before the QApplication exists.
void DeferWebEngineGlContext();

// Call on the main thread before the first web engine object is made (a view,
// page or profile). Creates the deferred context once; without a deferred
// context (DeferWebEngineGlContext() never called) it does nothing. When the
// platform offers no OpenGL the engine renders without it, as it does when
// Qt's own start-up context fails.
void StartWebEngineGlContext();
