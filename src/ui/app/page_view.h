#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

// Shows one page at a time. Only the page in front exists: a page that is left is destroyed, and
// showing it again builds it afresh.
class PageView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageView)

public:
    using PageFactory = std::function<QWidget *(int index, QWidget *parent)>;

    explicit PageView(PageFactory factory, QWidget *parent = nullptr);

    void jumpToPage(int index);
    int currentIndex() const { return m_index; }
    QWidget *currentPage() const { return m_page; }

private:
    PageFactory m_factory;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_page;
    int m_index = -1;
};
