# QR, renderer and base64 tests
add_executable(qr_tests
  qr_segments_test.cpp
  qr_codewords_test.cpp
  qr_matrix_test.cpp
  qr_penalty_test.cpp
  qr_render_test.cpp
  qr_base64_test.cpp)
target_link_libraries(qr_tests PRIVATE yuntai_qr GTest::gtest_main)
gtest_discover_tests(qr_tests)

# Symbols read back by zbarimg (Debian package zbar-tools); skipped when it is missing.
add_executable(qr_decode_tests qr_decode_test.cpp)
target_link_libraries(qr_decode_tests PRIVATE yuntai_qr GTest::gtest_main)
gtest_discover_tests(qr_decode_tests)
