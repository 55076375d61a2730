#pragma once
// The verdict table of the Readings page: one row per step and loop the tally keeps,
// newest loop first and the steps of a loop in order. It reads the rows from the tally;
// setRows takes the tally's rows as they are now and moves the table's rows by inserting
// and removing, so a selection stays on its row.
#include "run/verdict.h"
#include "run/verdicttable.h"

#include <QAbstractTableModel>
#include <QColor>

#include <cstdint>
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
        ColCount
    };
    explicit TStepVerdictModel(QObject *parent = nullptr);
    void setRows(const VerdictTally &tally, const QString &vFormat, const QString &iFormat);
    void clear();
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

    const VerdictTally *tally_ = nullptr;
    std::vector<VerdictRowKey> keys_;
    QString vFormat_, iFormat_;
};
