/*
 * Swaps the page inside one layout, building each through the factory when it is shown.
 */
#include "ui/app/page_view.h"

#include <QVBoxLayout>

PageView::PageView(PageFactory factory, QWidget *parent)
    : QWidget(parent), m_factory(std::move(factory)), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("pageView"));
    m_layout->setContentsMargins(0, 0, 0, 0);
}

void PageView::jumpToPage(int index) {
    // The pointer clears itself if the page is destroyed elsewhere, and the same index then builds
    // it again.
    if (index == m_index && m_page)
        return;
    delete m_page;
    m_index = index;
    m_page = m_factory(index, this);
    m_layout->addWidget(m_page);
    m_page->show();
}
