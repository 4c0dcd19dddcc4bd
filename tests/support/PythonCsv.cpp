/*
 * Checks a CSV file with Python's own csv module, so the test does not judge the file with a
 * parser written for it. readCsvWithPython() hands the path and the expected layout to an embedded
 * script as arguments; the script either prints the split file as JSON or exits with a reason. The
 * JSON is then turned into string lists for the test to compare.
 */
#include "support/PythonCsv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace quelto::test {

namespace {

// argv: path, separator, meta lines, decimals, number columns (comma list),
// empty lines allowed (0/1), empty number cells allowed (0/1). Prints the split file as JSON; exits 1 with the
// reason on standard error when a check fails.
const char* kScript = R"PY(
import csv, json, re, sys
path, sep, meta_lines, decimals, columns, empty_ok, missing_ok = sys.argv[1:8]
meta_lines = int(meta_lines); decimals = int(decimals); empty_ok = empty_ok == "1"; missing_ok = missing_ok == "1"
columns = [int(c) for c in columns.split(",") if c]
number = re.compile(r"^-?[0-9]+\.[0-9]{%d}$" % decimals)
def fail(text):
    sys.stderr.write(text + "\n"); sys.exit(1)
with open(path, newline="", encoding="utf-8") as f:
    raw = f.read()
if "\r\n" not in raw or raw.replace("\r\n", "").find("\n") >= 0:
    fail("line ends are not CR LF")
with open(path, newline="", encoding="utf-8") as f:
    lines = list(csv.reader(f, delimiter=sep, quotechar='"'))
if len(lines) < meta_lines:
    fail("only %d lines" % len(lines))
meta = lines[:meta_lines]
rest = lines[meta_lines:]
header = []
rows = []
if rest:
    header = rest[0]
    if not header or header[-1] != "":
        fail("header does not end with the separator: %r" % header)
    header = header[:-1]
    for i, row in enumerate(rest[1:]):
        if not row:
            if not empty_ok:
                fail("empty line at data row %d" % i)
            rows.append([])
            continue
        if row[-1] != "":
            fail("row %d does not end with the separator: %r" % (i, row))
        row = row[:-1]
        if len(row) != len(header):
            fail("row %d has %d cells, the header %d: %r" % (i, len(row), len(header), row))
        for c in columns:
            if not number.match(row[c]) and not (missing_ok and row[c] == ""):
                fail("row %d column %d is no number with %d decimals: %r" % (i, c, decimals, row[c]))
        rows.append(row)
print(json.dumps({"meta": meta, "header": header, "rows": rows}))
)PY";

// An empty line arrives as an empty array and stays as an empty list, so row numbers still match
// the file.
QList<QStringList> lists(const QJsonArray& array)
{
    QList<QStringList> result;
    for (const QJsonValue& line : array) {
        QStringList cells;
        for (const QJsonValue& cell : line.toArray())
            cells << cell.toString();
        result << cells;
    }
    return result;
}

} // namespace

// Every line must end with the separator: "1.50;2.00;" splits into three cells, the empty last one
// is cut, and the two left must match the header's count. Columns count from 0, and with 2
// decimals "-3.50" passes while "3.5" fails. A file with nothing after the meta lines passes with
// no header and no rows.
PythonCsvResult readCsvWithPython(const QString& path, const PythonCsvCheck& check)
{
    PythonCsvResult result;
    QStringList columns;
    for (int c : check.numberColumns)
        columns << QString::number(c);
    QProcess python;
    // The order must match the script's unpacking of sys.argv[1:8]; with -c, argv[0] is "-c"
    // itself, so the path is argv[1].
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(kScript), path, check.separator,
                  QString::number(check.metaLines), QString::number(check.decimals), columns.join(','),
                  check.allowEmptyLines ? QStringLiteral("1") : QStringLiteral("0"),
                  check.allowMissingNumbers ? QStringLiteral("1") : QStringLiteral("0")});
    // False both when python3 could not be started and when it ran past a minute, so the error
    // text comes from QProcess.
    if (!python.waitForFinished(60000)) {
        result.error = QStringLiteral("python3 did not run: ") + python.errorString();
        python.kill();
        python.waitForFinished();
        return result;
    }
    // Besides the script's own checks, an uncaught Python error such as a file that cannot be
    // opened ends here, with its traceback as the error.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        result.error = QString::fromUtf8(python.readAllStandardError());
        return result;
    }
    const QJsonObject parsed = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    result.meta = lists(parsed.value(QStringLiteral("meta")).toArray());
    for (const QJsonValue& cell : parsed.value(QStringLiteral("header")).toArray())
        result.header << cell.toString();
    result.rows = lists(parsed.value(QStringLiteral("rows")).toArray());
    // Set last, after the early returns for a failed run.
    result.ok = true;
    return result;
}

} // namespace quelto::test
