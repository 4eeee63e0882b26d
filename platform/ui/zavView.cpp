#include "zavView.h"

#include <algorithm>

namespace platform {

void View::addSubview(const std::shared_ptr<View>& view) {
    if (!view || view.get() == this) return;
    if (view->m_superview) view->removeFromSuperview();
    view->m_superview = this;
    m_subviews.push_back(view);
}

void View::removeFromSuperview() {
    View* parent = m_superview;
    if (!parent) return;
    std::shared_ptr<View> keep = weak_from_this().lock();  // the parent's list may hold the last reference
    m_superview = nullptr;
    auto& list = parent->m_subviews;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const std::shared_ptr<View>& v) { return v.get() == this; }),
               list.end());
}

}  // namespace platform
