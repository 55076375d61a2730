#pragma once
// Checks of machine-readable files against their schemas with Debian's tools: JSON
// against a JSON Schema (draft 2020-12) with python3-jsonschema, XML against an XSD
// with xmllint (libxml2-utils). Both are in tools/deps.sh.
#include <QProcess>
#include <QString>
#include <QStringList>

#ifndef PSU_SOURCE_DIR
#error "PSU_SOURCE_DIR must name the source tree"
#endif

inline QString sourcePath(const QString &relative) { return QStringLiteral(PSU_SOURCE_DIR "/") + relative; }

// Runs a checker; returns its complaints, empty when every file passed. A checker that
// cannot run is a complaint too (naming the package to install).
inline QString runChecker(const QString &program, const QStringList &args, const QString &package)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return program + QStringLiteral(" did not start: install ") + package + QStringLiteral(" (tools/deps.sh)");
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return program + QStringLiteral(" did not finish");
    }
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return out.isEmpty() ? program + QStringLiteral(" failed") : out;
    return QString();
}

// Every error of the JSON files `files` against the JSON Schema `schema` (the schema is
// checked against its meta-schema first). Debian's python3, not whatever python3 comes
// first on the path, so that the package of tools/deps.sh is the one used.
inline QString jsonSchemaErrors(const QString &schema, const QStringList &files)
{
    static const char *const script =
        "import json, sys\n"
        "try:\n"
        "    from jsonschema import Draft202012Validator as V\n"
        "except ImportError:\n"
        "    print('python3-jsonschema is missing (tools/deps.sh)'); sys.exit(2)\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "V.check_schema(schema)\n"
        "v = V(schema)\n"
        "bad = 0\n"
        "for f in sys.argv[2:]:\n"
        "    for e in v.iter_errors(json.load(open(f))):\n"
        "        print('%s: /%s: %s' % (f, '/'.join(map(str, e.absolute_path)), e.message)); bad = 1\n"
        "sys.exit(bad)\n";
    return runChecker(QStringLiteral("/usr/bin/python3"),
                      QStringList{QStringLiteral("-c"), QString::fromLatin1(script), schema} + files,
                      QStringLiteral("python3-jsonschema"));
}

// Every error of the XML files `files` against the XSD `xsd`.
inline QString xsdErrors(const QString &xsd, const QStringList &files)
{
    return runChecker(QStringLiteral("xmllint"),
                      QStringList{QStringLiteral("--noout"), QStringLiteral("--schema"), xsd} + files,
                      QStringLiteral("libxml2-utils"));
}
