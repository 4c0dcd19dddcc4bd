#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Reads an exported file with Python's csv module, an independent reader of
// delimited text, run as a child process: python3 splits the lines with the
// file's separator and checks the export's layout.
namespace quelto::test {

struct PythonCsvCheck
{
    QString separator;
    int metaLines = 8;        // lines before the header
    int decimals = 4;         // fraction digits of every number cell
    QList<int> numberColumns; // header positions holding numbers
    bool allowEmptyLines = false;
    bool allowMissingNumbers = false; // an empty number cell: no sample within the tolerance
};

struct PythonCsvResult
{
    bool ok = false;
    QString error;           // what python3 reported
    QList<QStringList> meta; // the meta lines as split
    QStringList header;      // without the trailing empty cell
    QList<QStringList> rows; // data rows without their trailing empty cell; empty lines as []
};

// Checked: every meta line is split by the separator; the header and every
// data row end with an empty cell (each cell is followed by the separator);
// every data row has the header's number of cells; the number columns hold
// numbers written with exactly `decimals` fraction digits (or nothing, where
// missing numbers are allowed).
PythonCsvResult readCsvWithPython(const QString& path, const PythonCsvCheck& check);

} // namespace quelto::test
