# QR, renderer and base64 tests
add_executable(qr_decode_tests qr_decode_test.cpp)
target_link_libraries(qr_decode_tests PRIVATE yuntai_qr GTest::gtest_main)
gtest_discover_tests(qr_decode_tests)
