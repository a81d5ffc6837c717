// The merge buffers: one comes back for use again only once every holder let it go, and a large
// one is not kept.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CMergeBuffers.h"

using TargetAgent::Communicator::CMergeBuffers;

TEST(MergeBuffers, ComeBackOnceTheLastHolderLetsGoAndLargeOnesAreFreed) {
    CMergeBuffers buffers;
    std::shared_ptr<CMergeBuffers::Buffer> first = buffers.take();
    EXPECT_GE(first->bytes.capacity(), CMergeBuffers::kReserved);
    first->bytes.assign(100, 7);
    first->frameEnds.assign({40, 100});
    const CMergeBuffers::Buffer* address = first.get();
    std::shared_ptr<const CMergeBuffers::Buffer> observer = first;
    first.reset();
    EXPECT_NE(buffers.take().get(), address) << "taken again while an observer holds it";
    EXPECT_EQ(observer->bytes.size(), 100u) << "the observer's bytes are left as they were";
    EXPECT_EQ(observer->frameEnds.size(), 2u);
    observer.reset();
    std::shared_ptr<CMergeBuffers::Buffer> again = buffers.take();
    EXPECT_EQ(again.get(), address);
    EXPECT_TRUE(again->bytes.empty());
    EXPECT_TRUE(again->frameEnds.empty());

    again->bytes.resize(CMergeBuffers::kLargestKept + 1);
    again.reset();
    EXPECT_NE(buffers.take().get(), address);
}

TEST(MergeBuffers, OutliveTheirShelfsOwner) {
    std::shared_ptr<CMergeBuffers::Buffer> kept;
    {
        CMergeBuffers buffers;
        kept = buffers.take();
    }
    kept->bytes.push_back(1);
    kept.reset();  // returns to a shelf no owner holds any more: freed with it
}
