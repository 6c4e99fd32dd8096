/*
 * Collects all rows and lays them out at the end, so a column is as wide as its widest cell and
 * nothing is cut.
 */
#include "cli/text_table.h"

#include "cli/console.h"

namespace {
constexpr int ColumnGap = 2;
}

TextTable::TextTable(QStringList header) : m_header(std::move(header)) {}

void TextTable::addRow(QStringList cells) {
    for (QString &cell : cells)
        cell = Console::printable(cell);
    // toString() indexes a cell for each header column, so short rows are filled up. Cells beyond
    // the header are kept but not printed.
    while (cells.size() < m_header.size())
        cells << QString();
    m_rows << cells;
}

QString TextTable::toString() const {
    QList<qsizetype> widths;
    for (const QString &title : m_header)
        widths << title.size();
    for (const QStringList &row : m_rows) {
        for (qsizetype i = 0; i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    QString text;
    const auto appendLine = [&](const QStringList &cells) {
        QString line;
        for (qsizetype i = 0; i < widths.size(); ++i) {
            line += cells[i];
            // In a column 7 wide, a 5-character cell gets 7 - 5 + 2 = 4 spaces.
            if (i + 1 < widths.size())
                line += QString(widths[i] - cells[i].size() + ColumnGap, QLatin1Char(' '));
        }
        text += line + QLatin1Char('\n');
    };
    appendLine(m_header);
    for (const QStringList &row : m_rows)
        appendLine(row);
    return text;
}
