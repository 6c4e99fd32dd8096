#pragma once

#include <QWidget>

class OutlinedField;
class PingPageState;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// The network tools page: a timed TCP ping of a pool's stratum port, a name look-up, the computer's
// network configuration and a DNS flush, with their results under the buttons. Its texts are the
// same in every language.
class PingPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PingPage)

public:
    explicit PingPage(QWidget *parent = nullptr);

    PingPageState &state() const { return *m_state; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();
    QWidget *buildForm();
    QWidget *buildPingTypeChoice();
    QWidget *buildButtons();
    QPushButton *buildButton(const QString &objectName);
    void onMainButtonClicked();
    void redraw();
    void showOutput();

    PingPageState *m_state;
    QComboBox *m_poolAddress = nullptr;
    QComboBox *m_port = nullptr;
    QLineEdit *m_customPoolAddress = nullptr;
    QLineEdit *m_customPort = nullptr;
    QRadioButton *m_stratum = nullptr;
    QRadioButton *m_nslookup = nullptr;
    QPushButton *m_mainButton = nullptr;
    QPushButton *m_flushButton = nullptr;
    QPushButton *m_ipConfigButton = nullptr;
    QVBoxLayout *m_outputColumn = nullptr;
    QStringList m_shownOutput;
};
