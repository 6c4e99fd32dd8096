#pragma once

#include <QWidget>

#include <functional>

class AppLocalizations;
class QLabel;

// Stands in for a page whose screen is not part of this build yet: the page's icon and name.
class PlaceholderPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceholderPage)

public:
    using TitleOf = std::function<QString(const AppLocalizations &)>;

    PlaceholderPage(const QString &iconName, TitleOf title, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void restyle();

    QString m_iconName;
    TitleOf m_title;
    QLabel *m_icon;
    QLabel *m_label;
};
