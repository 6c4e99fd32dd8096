#pragma once

#include "ui/debug/event_log_model.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QToolButton;

// The details of one HTTP exchange: the request and the response side by side.
class HttpExchangeView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpExchangeView)

public:
    static inline const QString BackText = QStringLiteral("Back");

    explicit HttpExchangeView(QWidget *parent = nullptr);

    void display(const EventLogModel::Entry &entry);

signals:
    void backRequested();

protected:
    // Escape goes back to the list, as the back button does.
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QToolButton *m_back;
    QLabel *m_title;
    QPlainTextEdit *m_request;
    QPlainTextEdit *m_response;
};
