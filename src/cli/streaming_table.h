#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Columns aligned with spaces for a reader on a terminal, written while the rows still arrive, in
// memory that does not grow with them. The first rows are held back to size the columns, each at
// most maxColumnWidth wide; a longer cell, then or later, is cut and ends with an ellipsis. Cells are
// made printable.
class StreamingTable final {
public:
    using Write = std::function<void(const QString &text)>;

    StreamingTable(QStringList header, int maxColumnWidth, int sizingRows, Write write);

    void addRow(QStringList cells);
    // Writes what is held back. A table without rows writes nothing, not even its header.
    void finish();

    // The cell made printable and cut to width characters.
    static QString fitted(const QString &cell, qsizetype width);

private:
    void fixWidths();
    QString line(const QStringList &cells) const;

    QStringList m_header;
    int m_maxColumnWidth;
    int m_sizingRows;
    Write m_write;
    QList<QStringList> m_heldBack;
    QList<qsizetype> m_widths;
    bool m_sized = false;
};
