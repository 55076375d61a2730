#pragma once
// exeDir pointed at a test's folder for as long as the scope lives, then given back its
// previous value, so that no test leaves it naming a folder that has been removed.
#include "core/globals.h"

#include <QString>

class ExeDirScope
{
public:
    explicit ExeDirScope(const QString &folder) : saved_(exeDir) { exeDir = folder; }
    ~ExeDirScope() { exeDir = saved_; }
    ExeDirScope(const ExeDirScope &) = delete;
    ExeDirScope &operator=(const ExeDirScope &) = delete;

private:
    QString saved_;
};
