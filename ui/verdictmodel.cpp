#include "ui/verdictmodel.h"

#include "core/textfmt.h"
#include "ui/readingsstyle.h"

using namespace readings_style;

TStepVerdictModel::TStepVerdictModel(QObject *parent) : QAbstractTableModel(parent) {}

void TStepVerdictModel::clear()
{
    beginResetModel();
    keys_.clear();
    endResetModel();
}

void TStepVerdictModel::setRows(const VerdictTally &tally, const QString &vFormat, const QString &iFormat)
{
    tally_ = &tally;
    vFormat_ = vFormat;
    iFormat_ = iFormat;
    const std::vector<VerdictRowKey> want = verdictTableRows(tally);
    // Remove the rows that went (from the bottom up), then insert the new ones.
    for (const RowEdit &e : rowRemovals(keys_, want)) {
        beginRemoveRows(QModelIndex(), e.row, e.row + e.count - 1);
        keys_.erase(keys_.begin() + e.row, keys_.begin() + e.row + e.count);
        endRemoveRows();
    }
    // keys_ is now a subsequence of want.
    for (const RowEdit &e : rowInsertions(keys_, want)) {
        beginInsertRows(QModelIndex(), e.row, e.row + e.count - 1);
        const auto from = want.begin() + ptrdiff_t(e.from);
        keys_.insert(keys_.begin() + e.row, from, from + e.count);
        endInsertRows();
    }
    if (!keys_.empty())
        emit dataChanged(index(0, 0), index(int(keys_.size()) - 1, ColCount - 1));
}

const _stepResult *TStepVerdictModel::row(int r) const
{
    if (!tally_ || r < 0 || r >= int(keys_.size()))
        return nullptr;
    return tally_->rowBySerial(keys_[size_t(r)].serial);
}

int TStepVerdictModel::rowOfSerial(uint64_t serial) const
{
    for (size_t k = 0; k < keys_.size(); ++k) {
        if (keys_[k].serial == serial)
            return int(k);
    }
    return -1;
}

int TStepVerdictModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(keys_.size()); }

int TStepVerdictModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColCount; }

QColor TStepVerdictModel::verdictColor(Verdict v)
{
    switch (v) {
    case Verdict::Pass:
        return kPassColor;
    case Verdict::Fail:
        return kFailColor;
    case Verdict::None:
        break;
    }
    return kNoneColor;
}

QVariant TStepVerdictModel::displayData(const _stepResult &r, int c) const
{
    if (c == ColLoop)
        return r.loop;
    if (c == ColFailed)
        return failedBoundsText(r, vFormat_, iFormat_);
    if (c == ColStep)
        return formatNumber(r.step, QStringLiteral("000"), QLatin1Char('.'));
    if (c == ColCycles)
        return r.cycles;
    if (c == ColVerdict)
        return verdictTitle(r.verdict());
    const int q = c - ColFirstQuantity;
    return readingRangeText(r, q, q % 2 ? iFormat_ : vFormat_);
}

QVariant TStepVerdictModel::toolTipData(const _stepResult &r, int c) const
{
    if (c == ColFailed && !r.failed.isEmpty())
        return failedBoundsText(r, vFormat_, iFormat_);
    if (c >= ColFirstQuantity && c < ColVerdict)
        return readingBoundsTip(r, c - ColFirstQuantity);
    if (c == ColVerdict)
        return stepChecksTip(r);
    return QVariant();
}

QVariant TStepVerdictModel::data(const QModelIndex &index, int role) const
{
    const _stepResult *rp = index.isValid() ? row(index.row()) : nullptr;
    if (!rp)
        return QVariant();
    const _stepResult &r = *rp;
    const int c = index.column();
    if (role == Qt::DisplayRole)
        return displayData(r, c);
    if (role == Qt::TextAlignmentRole)
        return int(c == ColVerdict || c == ColStep ? Qt::AlignCenter
                   : c == ColFailed                ? Qt::AlignLeft | Qt::AlignVCenter
                                                   : Qt::AlignRight | Qt::AlignVCenter);
    if (c == ColFailed && role == Qt::ForegroundRole)
        return kFailColor;
    if (c == ColVerdict && role == Qt::BackgroundRole)
        return verdictColor(r.verdict());
    if (c == ColVerdict && role == Qt::ForegroundRole)
        return r.verdict() == Verdict::None ? QColor(Qt::black) : QColor(Qt::white);
    if (role == Qt::ToolTipRole)
        return toolTipData(r, c);
    return QVariant();
}

QVariant TStepVerdictModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (role == Qt::ToolTipRole && o == Qt::Horizontal && section >= ColFirstQuantity && section < ColVerdict)
        return QStringLiteral("Lowest \u2013 highest reading of the step");
    if (role != Qt::DisplayRole)
        return QVariant();
    if (o == Qt::Vertical)
        return QVariant();
    if (section == ColLoop)
        return QStringLiteral("Loop");
    if (section == ColFailed)
        return QStringLiteral("Failed bounds");
    if (section == ColStep)
        return QStringLiteral("Step");
    if (section == ColCycles)
        return QStringLiteral("Cycles");
    if (section == ColVerdict)
        return QStringLiteral("Verdict");
    const int q = section - ColFirstQuantity;
    return quantityTitle(q) + (q % 2 ? QStringLiteral(" (A)") : QStringLiteral(" (V)"));
}
