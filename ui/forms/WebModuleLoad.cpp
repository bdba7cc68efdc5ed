#include "ui/forms/WebModuleLoad.h"

#include "foundation/base/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

namespace {

constexpr char kWebModuleFile[] = "libquenza-web.so";

// Where the module may lie, in order: beside the program (the build's
// programs folder), the installed library folder relative to the program,
// and the build tree's own (tests and benchmarks anywhere in the tree).
QStringList WebModuleCandidates()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    return { programDir.filePath(QLatin1String(kWebModuleFile)),
        QDir::cleanPath(
            programDir.filePath(QStringLiteral(QUENZA_WEB_INSTALL_FROM_BIN "/") + kWebModuleFile)),
        QStringLiteral(QUENZA_WEB_BUILD_PATH) };
}

IWebModule* LoadWebModule()
{
    const QStringList candidates = WebModuleCandidates();
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        // Kept loaded for the rest of the run: its objects live as long as the application.
        void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            AddLog(
                lolError, QStringLiteral("Web module load failed : ") + QString::fromLocal8Bit(::dlerror()));
            return nullptr;
        }
        auto entry = reinterpret_cast<TWebModuleEntry>(::dlsym(handle, QUENZA_WEB_MODULE_ENTRY));
        if (!entry) {
            AddLog(
                lolError, QStringLiteral("Web module load failed : ") + QString::fromLocal8Bit(::dlerror()));
            return nullptr;
        }
        return entry();
    }
    AddLog(lolError,
        QStringLiteral("Web module load failed : no %1 in %2")
            .arg(QLatin1String(kWebModuleFile), candidates.join(QStringLiteral(", "))));
    return nullptr;
}

} // namespace

IWebModule* LoadedWebModule()
{
    static IWebModule* const module = LoadWebModule();
    return module;
}
