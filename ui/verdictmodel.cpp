/*
 * Shows the step results of a VerdictTally as a Qt table, with optional columns for the
 * differences from a second run. setRows turns a new tally into row removals and insertions; the
 * model stores only row keys, and row() fetches the result from the tally when a view asks.
 * setDifferences adds, replaces or removes the extra columns, whose values are matched to rows by
 * loop and step. The tally is held by pointer, so it must live as long as the model shows its
 * rows.
 */
#include "ui/verdictmodel.h"

#include "core/textfmt.h"
#include "ui/readingsstyle.h"

using namespace readings_style;

namespace {
// Packs the loop into the high 32 bits and the step into the low ones: loop 2, step 5 gives 2 *
// 4294967296 + 5 = 8589934597. The unsigned cast keeps a negative step from spreading its sign
// into the loop's half.
int64_t stepKey(int loop, int step) { return (int64_t(loop) << 32) | uint32_t(step); }
} // namespace

TStepVerdictModel::TStepVerdictModel(QObject *parent) : QAbstractTableModel(parent) {}

// Drops the rows only: the tally pointer, the formats and any difference columns stay as they
// were.
void TStepVerdictModel::clear()
{
    beginResetModel();
    keys_.clear();
    endResetModel();
}

// Edits the rows in place instead of resetting the model, so that a view can keep its selection
// and scroll position while the tally grows.
void TStepVerdictModel::setRows(const VerdictTally &tally, const QString &vFormat, const QString &iFormat)
{
    tally_ = &tally;
    vFormat_ = vFormat;
    iFormat_ = iFormat;
    const std::vector<VerdictRowKey> want = verdictTableRows(tally);
    // Remove the rows that went (from the bottom up), then insert the new ones.
    for (const RowEdit &e : rowRemovals(keys_, want)) {
        // Qt wants the last row inclusive, hence the -1: row 4 with a count of 3 announces rows 4
        // to 6. keys_ may change only between the begin and end calls.
        beginRemoveRows(QModelIndex(), e.row, e.row + e.count - 1);
        keys_.erase(keys_.begin() + e.row, keys_.begin() + e.row + e.count);
        endRemoveRows();
    }
    // keys_ is now a subsequence of want.
    for (const RowEdit &e : rowInsertions(keys_, want)) {
        beginInsertRows(QModelIndex(), e.row, e.row + e.count - 1);
        // e.from counts in want, while e.row counts in keys_ as it stands after the insertions
        // before this one.
        const auto from = want.begin() + ptrdiff_t(e.from);
        keys_.insert(keys_.begin() + e.row, from, from + e.count);
        endInsertRows();
    }
    // A row that kept its key may still have new readings, a new verdict or a new format, so the
    // whole table is announced as changed.
    if (!keys_.empty())
        emit dataChanged(index(0, 0), index(int(keys_.size()) - 1, columnCount() - 1));
}

// Null removes the difference columns, a first list inserts them, and a later list refreshes the
// ones already there. The list is copied, so the caller need not keep it.
void TStepVerdictModel::setDifferences(const std::vector<_stepDifference> *diffs, const QString &vFormat,
                                       const QString &iFormat, const QString &openedName, const QString &comparedName)
{
    if (!diffs) {
        if (!compared_)
            return;
        beginRemoveColumns(QModelIndex(), ColFirstDifference, ColCountWithDifferences - 1);
        // columnCount() follows this flag, so it has to flip between the begin and end calls for
        // the view to see a matching count.
        compared_ = false;
        diffs_.clear();
        diffOf_.clear();
        endRemoveColumns();
        return;
    }
    const bool adding = !compared_;
    if (adding)
        beginInsertColumns(QModelIndex(), ColFirstDifference, ColCountWithDifferences - 1);
    compared_ = true;
    diffs_ = *diffs;
    diffOf_.clear();
    diffOf_.reserve(diffs_.size());
    // Maps each loop and step to a position in diffs_, which saves a search through the list for
    // every cell painted.
    for (size_t k = 0; k < diffs_.size(); ++k)
        diffOf_.emplace(stepKey(diffs_[k].loop, diffs_[k].step), k);
    diffVFormat_ = vFormat;
    diffIFormat_ = iFormat;
    openedName_ = openedName;
    comparedName_ = comparedName;
    if (adding) {
        endInsertColumns();
        return;
    }
    // The columns exist already, but the header tooltips name the two runs and must be asked for
    // again along with the cells.
    emit headerDataChanged(Qt::Horizontal, ColFirstDifference, ColCountWithDifferences - 1);
    if (!keys_.empty())
        emit dataChanged(index(0, ColFirstDifference), index(int(keys_.size()) - 1, ColCountWithDifferences - 1));
}

// Null without a comparison, for a row out of range, or when the second run has no such step. The
// pointer leads into diffs_ and is good only until setDifferences is called again.
const _stepDifference *TStepVerdictModel::differenceAt(int r) const
{
    const _stepResult *row = compared_ ? this->row(r) : nullptr;
    if (!row)
        return nullptr;
    const auto it = diffOf_.find(stepKey(row->loop, row->step));
    return it == diffOf_.end() ? nullptr : &diffs_[it->second];
}

// Goes through the serial rather than a stored pointer, so the result is looked up afresh in the
// tally on each call.
const _stepResult *TStepVerdictModel::row(int r) const
{
    if (!tally_ || r < 0 || r >= int(keys_.size()))
        return nullptr;
    return tally_->rowBySerial(keys_[size_t(r)].serial);
}

// Returns -1 when no row carries the serial.
int TStepVerdictModel::rowOfSerial(uint64_t serial) const
{
    for (size_t k = 0; k < keys_.size(); ++k) {
        if (keys_[k].serial == serial)
            return int(k);
    }
    return -1;
}

// A table has no children, so a valid parent gets 0 here and in columnCount().
int TStepVerdictModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(keys_.size()); }

int TStepVerdictModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : compared_ ? ColCountWithDifferences : ColCount;
}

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
    // What is left is a quantity column. Even numbers are voltages and odd ones currents:
    // ColFirstQuantity + 3 gives q = 3, shown with the current format.
    const int q = c - ColFirstQuantity;
    return readingRangeText(r, q, q % 2 ? iFormat_ : vFormat_);
}

QVariant TStepVerdictModel::toolTipData(const _stepResult &r, int c) const
{
    if (c == ColFailed && !r.failed.isEmpty())
        return failedBoundsText(r, vFormat_, iFormat_);
    // This range relies on the quantity columns lying directly before ColVerdict.
    if (c >= ColFirstQuantity && c < ColVerdict)
        return readingBoundsTip(r, c - ColFirstQuantity);
    if (c == ColVerdict)
        return stepChecksTip(r);
    return QVariant();
}

// A step that the second run lacks leaves its cell empty, and the tooltip says why.
QVariant TStepVerdictModel::differenceData(const _stepResult &r, int q, int role) const
{
    const auto it = diffOf_.find(stepKey(r.loop, r.step));
    const _stepDifference *d = it == diffOf_.end() ? nullptr : &diffs_[it->second];
    const QString &pattern = q % 2 ? diffIFormat_ : diffVFormat_;
    if (role == Qt::DisplayRole)
        return d ? stepDifferenceText(*d, q, pattern) : QString();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::ToolTipRole)
        return QVariant();
    if (!d)
        return QStringLiteral("%1 has no loop %2 step %3")
            .arg(comparedName_)
            .arg(r.loop)
            .arg(formatNumber(r.step, QStringLiteral("000"), QLatin1Char('.')));
    if (!d->have[q])
        return QVariant();
    const QString unit = q % 2 ? QStringLiteral(" A") : QStringLiteral(" V");
    const QString text = stepDifferenceText(*d, q, pattern);
    // The cell text holds both differences around a slash: "0.01 / 0.03" would give 0.01 for the
    // lowest reading and 0.03 for the highest.
    const int slash = text.indexOf(QLatin1Char('/'));
    return QStringLiteral("%1 of %2 minus %3: lowest reading %4%5, highest %6%5")
        .arg(quantityTitle(q), comparedName_, openedName_, text.left(slash).trimmed(), unit,
             text.mid(slash + 1).trimmed());
}

QVariant TStepVerdictModel::data(const QModelIndex &index, int role) const
{
    const _stepResult *rp = index.isValid() ? row(index.row()) : nullptr;
    if (!rp)
        return QVariant();
    const _stepResult &r = *rp;
    const int c = index.column();
    // Handled before the other columns, because displayData() takes any column it does not know
    // for a quantity.
    if (c >= ColFirstDifference)
        return compared_ && c < ColCountWithDifferences ? differenceData(r, c - ColFirstDifference, role) : QVariant();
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
    // Black text goes with the colour for no verdict, white with the pass and fail colours.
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
    // Comes before the display-role check below, since these headers have tooltips too.
    if (o == Qt::Horizontal && section >= ColFirstDifference) {
        if (!compared_ || section >= ColCountWithDifferences)
            return QVariant();
        const int q = section - ColFirstDifference;
        if (role == Qt::ToolTipRole)
            return QStringLiteral("Lowest / highest reading of the step: %1 minus %2").arg(comparedName_, openedName_);
        if (role == Qt::DisplayRole)
            return QStringLiteral("\u0394") + quantityTitle(q);
        return QVariant();
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    // An empty vertical header keeps Qt's default row numbers from appearing.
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
    // Same even and odd rule as in the cells: q = 2 gets " (V)", q = 3 gets " (A)".
    const int q = section - ColFirstQuantity;
    return quantityTitle(q) + (q % 2 ? QStringLiteral(" (A)") : QStringLiteral(" (V)"));
}
