// Build tool: encrypts the chat page template.
//   QuenzaTemplateEncrypt <passphrase> <salt> <iv> <source.html> <target.enc>
#include "ui/chat/template/TemplateEncrypter.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program's own name is args[0], so five arguments make a count of six.
    if (args.size() != 6) {
        std::fputs("usage: QuenzaTemplateEncrypt <passphrase> <salt> <iv> <source> <target>\n", stderr);
        // The exit code tells the build which step failed: 2 for a wrong argument count, 1 for a
        // failed encryption, 0 for success.
        return 2;
    }
    const TTemplateKeySetting setting { args[1], args[2], args[3] };
    if (!TTemplateEncrypter::doEncryptFile(setting, args[4], args[5])) {
        std::fprintf(stderr, "QuenzaTemplateEncrypt: cannot encrypt %s\n", qPrintable(args[4]));
        return 1;
    }
    return 0;
}
