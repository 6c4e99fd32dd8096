#pragma once

#include <QStringList>
#include <QWidget>

// The bold titles of the seven columns, each standing over the cells of its column in the rows below.
class MinerColumnHeader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerColumnHeader)

public:
    explicit MinerColumnHeader(QWidget *parent = nullptr);

    void setTitles(const QStringList &titles);
    const QStringList &titles() const { return m_titles; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QFont titleFont() const;

    QStringList m_titles;
};
