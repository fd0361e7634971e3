// The console's context reaches every view built inside the console, and only those.
#include "app/console/console_context.h"

#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(ConsoleContext, ViewsInsideFindTheNearestContextAndViewsOutsideGetTheBase) {
    QWidget root;
    auto* context = new ConsoleContext(&root, ConsoleMetrics::withFactor(1.5), true);
    auto* deep = new QWidget(new QWidget(&root));
    EXPECT_EQ(ConsoleContext::find(deep), context);
    EXPECT_EQ(ConsoleContext::metricsFor(deep).factor, 1.5);
    EXPECT_TRUE(ConsoleContext::compactStripsFor(deep));
    // The strips inside the console read the same narrow flag.
    EXPECT_TRUE(StripContext::compactFor(deep));

    QWidget outside;
    EXPECT_EQ(ConsoleContext::find(&outside), nullptr);
    EXPECT_EQ(ConsoleContext::metricsFor(&outside), ConsoleMetrics::base);
    EXPECT_FALSE(ConsoleContext::compactStripsFor(&outside));
}

TEST(ConsoleContext, TellsOnlyRealChanges) {
    QWidget root;
    ConsoleContext* context = new ConsoleContext(&root);
    QSignalSpy changed(context, &ConsoleContext::changed);
    context->setMetrics(ConsoleMetrics::base);
    context->setCompactStrips(false);
    EXPECT_TRUE(changed.isEmpty());
    context->setMetrics(ConsoleMetrics::withFactor(1.2));
    context->setCompactStrips(true);
    EXPECT_EQ(changed.size(), 2);
}

}  // namespace
}  // namespace quill
