/*
 * Prints rows as they come, in columns whose widths are fixed by the first rows. addRow() holds
 * rows back until m_sizingRows have gathered, then fixWidths() writes the header and these rows in
 * one go, and later rows are written directly. The caller has to end with finish(), or a table
 * shorter than the sizing sample is not written.
 */
#include "cli/streaming_table.h"

#include "cli/console.h"

namespace {
constexpr int ColumnGap = 2;
const QChar Ellipsis(0x2026);
} // namespace

StreamingTable::StreamingTable(QStringList header, int maxColumnWidth, int sizingRows, Write write)
    : m_header(std::move(header)), m_maxColumnWidth(std::max(1, maxColumnWidth)), m_sizingRows(std::max(1, sizingRows)),
      m_write(std::move(write)) {}

QString StreamingTable::fitted(const QString &cell, qsizetype width) {
    QString shown = Console::printable(cell);
    if (shown.size() <= width)
        return shown;
    // A cut between the two halves of a surrogate pair would leave half a character.
    qsizetype keep = std::max<qsizetype>(0, width - 1);
    // With width 5, "abcdefgh" keeps 4 characters and becomes "abcd" plus the ellipsis. If the
    // fourth were a high surrogate, 3 would be kept.
    if (keep > 0 && shown.at(keep - 1).isHighSurrogate())
        --keep;
    return shown.left(keep) + Ellipsis;
}

void StreamingTable::addRow(QStringList cells) {
    while (cells.size() < m_header.size())
        cells << QString();
    // Extra cells are dropped, so that a row has exactly one cell per column, as fixWidths() and
    // line() index without a check.
    cells.resize(m_header.size());
    if (m_sized) {
        m_write(line(cells));
        return;
    }
    // Cut before they are held, so that one huge cell neither stays in memory nor widens its
    // column.
    for (QString &cell : cells)
        cell = fitted(cell, m_maxColumnWidth);
    m_heldBack << cells;
    if (m_heldBack.size() >= m_sizingRows)
        fixWidths();
}

void StreamingTable::finish() {
    if (!m_sized && !m_heldBack.isEmpty())
        fixWidths();
}

void StreamingTable::fixWidths() {
    m_widths.clear();
    for (const QString &title : m_header)
        m_widths << std::min<qsizetype>(title.size(), m_maxColumnWidth);
    for (const QStringList &row : std::as_const(m_heldBack)) {
        for (qsizetype i = 0; i < m_widths.size(); ++i)
            m_widths[i] = std::max(m_widths[i], row[i].size());
    }
    m_sized = true;
    QString text = line(m_header);
    for (const QStringList &row : std::as_const(m_heldBack))
        text += line(row);
    m_heldBack.clear();
    m_write(text);
}

QString StreamingTable::line(const QStringList &cells) const {
    QString text;
    for (qsizetype i = 0; i < m_widths.size(); ++i) {
        // Rows that come after the sizing are cut here to the fixed width, as is a header title
        // that is too long.
        const QString cell = fitted(cells[i], m_widths[i]);
        text += cell;
        // Nothing after the last column: no trailing spaces.
        if (i + 1 < m_widths.size())
            text += QString(m_widths[i] - cell.size() + ColumnGap, QLatin1Char(' '));
    }
    return text + QLatin1Char('\n');
}
