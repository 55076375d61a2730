#pragma once
// The verdict table of the Readings page: one row per step and loop the tally keeps,
// newest loop first and the steps of a loop in order. It reads the rows from the tally;
// setRows takes the tally's rows as they are now and moves the table's rows by inserting
// and removing, so a selection stays on its row.
//
// With a second run compared, a column per quantity after the others gives each step's
// differences of its lowest and highest reading (compared run minus this one).
#include "run/runcompare.h"
#include "run/verdict.h"
#include "run/verdicttable.h"

#include <QAbstractTableModel>
#include <QColor>

#include <cstdint>
#include <unordered_map>
#include <vector>

class TStepVerdictModel : public QAbstractTableModel
{
public:
    enum Column {
        ColLoop,
        ColStep,
        ColCycles,
        ColFirstQuantity,
        ColVerdict = ColFirstQuantity + kQuantities,
        ColFailed,
        ColCount,
        // The difference columns (one per quantity), there only while differences are set.
        ColFirstDifference = ColCount,
        ColCountWithDifferences = ColFirstDifference + kQuantities
    };
    explicit TStepVerdictModel(QObject *parent = nullptr);
    void setRows(const VerdictTally &tally, const QString &vFormat, const QString &iFormat);
    void clear();
    // Shows the differences of a compared run (copied; matched to the rows by loop and
    // step), their numbers in the quantity's pattern; `openedName` and `comparedName` name
    // the runs in the tips. Null removes the difference columns.
    void setDifferences(const std::vector<_stepDifference> *diffs, const QString &vFormat, const QString &iFormat,
                        const QString &openedName, const QString &comparedName);
    bool hasDifferences() const { return compared_; }
    // The difference of the step of row r (nullptr: no comparison, or the compared run
    // lacks the step).
    const _stepDifference *differenceAt(int r) const;
    // The row's step result (nullptr once the tally no longer keeps it).
    const _stepResult *row(int r) const;
    uint64_t serialAt(int r) const { return r >= 0 && r < int(keys_.size()) ? keys_[size_t(r)].serial : 0; }
    int rowOfSerial(uint64_t serial) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    static QColor verdictColor(Verdict v);

private:
    QVariant displayData(const _stepResult &r, int column) const;
    QVariant toolTipData(const _stepResult &r, int column) const;
    QVariant differenceData(const _stepResult &r, int q, int role) const;

    const VerdictTally *tally_ = nullptr;
    std::vector<VerdictRowKey> keys_;
    QString vFormat_, iFormat_;
    // the comparison
    bool compared_ = false;
    std::vector<_stepDifference> diffs_;
    std::unordered_map<int64_t, size_t> diffOf_; // by loop and step
    QString diffVFormat_, diffIFormat_;
    QString openedName_, comparedName_;
};
