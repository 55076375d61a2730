// Runs a fuzz target over files without libFuzzer: every file given on the command line
// (folders: every file inside), or the target's seed corpus when none is given. A broken
// property aborts, so the test fails. This keeps the properties checked in every build.
#include "fuzzcheck.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths << QString::fromLocal8Bit(argv[i]);
#ifdef PSU_FUZZ_CORPUS
    if (paths.isEmpty())
        paths << QStringLiteral(PSU_FUZZ_CORPUS);
#endif
    int count = 0;
    for (const QString &p : paths) {
        QStringList files;
        if (QFileInfo(p).isDir()) {
            QDirIterator it(p, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        } else {
            files << p;
        }
        files.sort();
        for (const QString &f : files) {
            QFile file(f);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(f));
                return 1;
            }
            const QByteArray data = file.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
            ++count;
        }
    }
    std::printf("%d inputs, every property held\n", count);
    return count > 0 ? 0 : 1;
}
