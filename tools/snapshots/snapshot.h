#pragma once
// `make snapshots`: every registered page is built anew in each look (night and sky, machined and
// porcelain) and written to <folder>/<name>-<look>.png. Each file of this folder registers its pages.

#include <QSize>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace quill::snapshots {

struct Page {
    std::string name;
    QSize size;
    // Builds the page; called once per look, after the switches are set.
    std::function<QWidget*()> make;
};

std::vector<Page>& pages();

struct Register {
    explicit Register(Page page) { pages().push_back(std::move(page)); }
};

}  // namespace quill::snapshots
