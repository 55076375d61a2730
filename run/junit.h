#pragma once
// JUnit XML of a run, as CI servers read it (the Jenkins / Ant form): <testsuites> with
// one <testsuite> for the run, its facts as properties (among them the unit under test,
// the operator and the station as "dut", "operator" and "station", those given), and one
// <testcase> per loop and step the record holds. A step that failed a bound is a
// <failure> naming the failed bounds; a step with readings that did not come ("n/a(*)",
// a failed exchange) is an <error>, not a failure; a step with no bound checked is
// <skipped>. A run that did not finish (stopped, a signal, the link lost, given up) is
// incomplete: the steps of its last loop that never ran are listed as <skipped>, and a
// last test case "run end" is an <error> that says how the run ended. A run that
// finished although exchanges failed gets that "run end" error too when no step shows
// one. The suite and class are named after the procedure: the script's name without the
// time stamp "Save as" adds to it.
#include "run/runrecord.h"

#include <QByteArray>
#include <QString>

// The procedure's name from its script path: the file name without ".txt" (or any last
// extension) and without the "_yyyyMMdd_HHmmss" stamps at its end ("/x/burnin_20261216_
// 101500.txt" -> "burnin"); "procedure" for an empty path. A name that is only a stamp
// keeps it.
QString procedureName(const QString &scriptPath);

QByteArray junitXml(const RunRecord &record);

// Writes junitXml(record) to `path` whole or not at all (core/wholefile.h): a file that
// was there stays as it was when the new one cannot be written whole. False, with what
// failed in *result, when it could not be written.
bool writeJunitFile(const QString &path, const RunRecord &record, _saveResult *result = nullptr);
