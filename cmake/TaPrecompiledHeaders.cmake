# Precompiled headers for the test programs: GoogleTest, Poco, protobuf and the standard
# library headers that nearly every test source includes are compiled once per build instead
# of once per source. -DTA_PRECOMPILED_HEADERS=OFF compiles every source on its own.
option(TA_PRECOMPILED_HEADERS "Precompile the third-party headers of the test programs" ON)

set(TA_TEST_PRECOMPILED_HEADERS
    <gmock/gmock.h>
    <gtest/gtest.h>
    <google/protobuf/message_lite.h>
    <Poco/AutoPtr.h>
    <Poco/Exception.h>
    <Poco/File.h>
    <Poco/Logger.h>
    <Poco/Message.h>
    <Poco/Net/ServerSocket.h>
    <Poco/Net/SocketAddress.h>
    <Poco/Net/StreamSocket.h>
    <Poco/NotificationQueue.h>
    <Poco/Thread.h>
    <algorithm>
    <atomic>
    <chrono>
    <cstdint>
    <cstring>
    <fstream>
    <functional>
    <map>
    <memory>
    <mutex>
    <sstream>
    <string>
    <thread>
    <vector>)

# ta_precompile_test_headers(<target>): <target>, a test program, uses the precompiled headers
# above. They are compiled once, for the program ta_test_headers, and shared: a precompiled
# header fits only sources compiled with the same options (position-independent executable
# code here) and the same macros it depends on (Poco's), which every user therefore links.
function(ta_precompile_test_headers target)
    if(NOT TA_PRECOMPILED_HEADERS)
        return()
    endif()
    if(NOT TARGET ta_test_headers)
        set(source ${CMAKE_BINARY_DIR}/ta_test_headers.cpp)
        file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
        add_executable(ta_test_headers ${source})
        target_link_libraries(ta_test_headers PRIVATE GTest::gmock GTest::gtest Poco::Net
            Poco::Foundation protobuf::libprotobuf-lite)
        target_precompile_headers(ta_test_headers PRIVATE ${TA_TEST_PRECOMPILED_HEADERS})
    endif()
    target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest Poco::Net Poco::Foundation
        protobuf::libprotobuf-lite)
    target_precompile_headers(${target} REUSE_FROM ta_test_headers)
endfunction()
