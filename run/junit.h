#pragma once
// JUnit XML of a run, as CI servers read it (the Jenkins / Ant form): <testsuites> with
// one <testsuite> for the run, its facts as properties, and one <testcase> per loop and
// step the record holds. A step that failed a bound is a <failure> naming the failed
// bounds; a step with readings that did not come ("n/a(*)", a failed exchange) is an
// <error>, not a failure; a step with no bound checked is <skipped>. A run that ended
// because the link was lost or the instrument stopped answering gets a last test case
// "run end" with an <error> when no step shows one.
#include "run/runrecord.h"

#include <QByteArray>
#include <QString>

QByteArray junitXml(const RunRecord &record);

// Writes junitXml(record) to `path` whole or not at all (core/wholefile.h): a file that
// was there stays as it was when the new one cannot be written whole. False, with what
// failed in *result, when it could not be written.
bool writeJunitFile(const QString &path, const RunRecord &record, _saveResult *result = nullptr);
