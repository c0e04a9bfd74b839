#pragma once

#include <ostream>
#include <string>
#include <vector>

// The one table the benchmark prints: each figure beside its bound.
class CFigureTable {
public:
    enum class Verdict { Meets, Misses, Reported, NotMeasured };

    void Add(std::string strFigure, std::string strMeasured, std::string strBound, Verdict eVerdict);
    // A figure that could not be taken, with the reason in place of the value.
    void AddMissing(std::string strFigure, std::string strBound, std::string strReason);
    void Print(std::ostream& os) const;
    bool AllMeasured() const;

    static std::string Fixed(double dValue, int iDecimals);
    static Verdict Judge(bool bMeets) { return bMeets ? Verdict::Meets : Verdict::Misses; }

private:
    struct Row {
        std::string strFigure;
        std::string strMeasured;
        std::string strBound;
        Verdict eVerdict;
    };
    std::vector<Row> m_rows;
};
