// The merge buffers: one comes back for use again only once every holder let it go, and a large
// one is not kept.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CMergeBuffers.h"

using TargetAgent::Communicator::CMergeBuffers;

TEST(MergeBuffers, ComeBackOnceTheLastHolderLetsGoAndLargeOnesAreFreed) {
    CMergeBuffers buffers;
    std::shared_ptr<std::vector<unsigned char>> first = buffers.take();
    EXPECT_GE(first->capacity(), CMergeBuffers::kReserved);
    first->assign(100, 7);
    const std::vector<unsigned char>* address = first.get();
    std::shared_ptr<const std::vector<unsigned char>> observer = first;
    first.reset();
    EXPECT_NE(buffers.take().get(), address) << "taken again while an observer holds it";
    EXPECT_EQ(observer->size(), 100u) << "the observer's bytes are left as they were";
    observer.reset();
    std::shared_ptr<std::vector<unsigned char>> again = buffers.take();
    EXPECT_EQ(again.get(), address);
    EXPECT_TRUE(again->empty());

    again->resize(CMergeBuffers::kLargestKept + 1);
    again.reset();
    EXPECT_NE(buffers.take().get(), address);
}

TEST(MergeBuffers, OutliveTheirShelfsOwner) {
    std::shared_ptr<std::vector<unsigned char>> kept;
    {
        CMergeBuffers buffers;
        kept = buffers.take();
    }
    kept->push_back(1);
    kept.reset();  // returns to a shelf no owner holds any more: freed with it
}
