#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Columns aligned with spaces for a reader on a terminal; cells are made printable.
class TextTable final {
public:
    explicit TextTable(QStringList header);

    void addRow(QStringList cells);
    // Every line ends with a newline; a row shorter than the header gets empty cells.
    QString toString() const;

private:
    QStringList m_header;
    QList<QStringList> m_rows;
};
