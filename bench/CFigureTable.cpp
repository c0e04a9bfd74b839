/*
 * Holds rows of figure, measured value, bound and verdict, and prints them as a pipe-delimited
 * table with each column padded to its widest cell. AddMissing records a NotMeasured row with its
 * reason in the value cell. AllMeasured reports whether any such row exists, and the benchmark
 * bases its exit status on that.
 */
#include "CFigureTable.h"

#include <algorithm>
#include <cstdio>

namespace {

const char* VerdictText(CFigureTable::Verdict eVerdict)
{
    switch (eVerdict) {
    case CFigureTable::Verdict::Meets: return "meets";
    case CFigureTable::Verdict::Misses: return "MISSES";
    case CFigureTable::Verdict::Reported: return "-";
    case CFigureTable::Verdict::NotMeasured: return "NOT MEASURED";
    }
    // Reached only by a value outside the four enumerators.
    return "";
}

} // namespace

void CFigureTable::Add(std::string strFigure, std::string strMeasured, std::string strBound, Verdict eVerdict)
{
    m_rows.push_back({std::move(strFigure), std::move(strMeasured), std::move(strBound), eVerdict});
}

void CFigureTable::AddMissing(std::string strFigure, std::string strBound, std::string strReason)
{
    Add(std::move(strFigure), "n/a (" + strReason + ")", std::move(strBound), Verdict::NotMeasured);
}

bool CFigureTable::AllMeasured() const
{
    return std::none_of(m_rows.begin(), m_rows.end(),
                        [](const Row& row) { return row.eVerdict == Verdict::NotMeasured; });
}

std::string CFigureTable::Fixed(double dValue, int iDecimals)
{
    char szText[64];
    // The precision comes from the argument list: Fixed(1060.0, 0) gives "1060" and Fixed(0.25, 3)
    // gives "0.250". Text longer than the 64-byte buffer is cut off.
    std::snprintf(szText, sizeof szText, "%.*f", iDecimals, dValue);
    return szText;
}

void CFigureTable::Print(std::ostream& os) const
{
    const std::string kHeads[3] = {"figure", "measured", "bound"};
    // The widths start at the heading lengths and grow to the longest cell. Every cell is then no
    // wider than its column, so widths[i] - size() cannot wrap around.
    size_t widths[3] = {kHeads[0].size(), kHeads[1].size(), kHeads[2].size()};
    for (const Row& row : m_rows) {
        widths[0] = std::max(widths[0], row.strFigure.size());
        widths[1] = std::max(widths[1], row.strMeasured.size());
        widths[2] = std::max(widths[2], row.strBound.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        os << "| " << a << std::string(widths[0] - a.size(), ' ') << " | " << b << std::string(widths[1] - b.size(), ' ')
           << " | " << c << std::string(widths[2] - c.size(), ' ') << " | " << d << " |\n";
    };
    line(kHeads[0], kHeads[1], kHeads[2], "verdict");
    // Each rule is two dashes wider than its column, for the space on either side. The verdict
    // column's width is not tracked.
    os << "|" << std::string(widths[0] + 2, '-') << "|" << std::string(widths[1] + 2, '-') << "|"
       << std::string(widths[2] + 2, '-') << "|---------|\n";
    for (const Row& row : m_rows)
        line(row.strFigure, row.strMeasured, row.strBound, VerdictText(row.eVerdict));
}
