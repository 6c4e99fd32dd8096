#pragma once

#include "ui/debug/event_log_model.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QToolButton;

// The whole of one message or route record, for texts too long for their row (a failure's text).
class EventMessageView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventMessageView)

public:
    explicit EventMessageView(QWidget *parent = nullptr);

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
    QPlainTextEdit *m_text;
};
