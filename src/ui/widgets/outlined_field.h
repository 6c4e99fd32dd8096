#pragma once

#include <QWidget>

class QLabel;

// A form field: an optional icon before an outlined, rounded box that holds the field's label and its input,
// and the field's error message under the box.
class OutlinedField final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutlinedField)

public:
    // The input becomes a child of the box; its objectName names the field in tests. An empty icon
    // name leaves the icon out.
    OutlinedField(const QString &iconName, QWidget *input, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    QString label() const;
    // An empty message hides the error line.
    void setError(const QString &message);
    QString error() const;

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restyle();
    void alignToLayout();

    QString m_iconName;
    QWidget *m_box;
    QLabel *m_icon;
    QLabel *m_label;
    QLabel *m_error;
    QWidget *m_input;
};
