# HTTPS client and banner tests
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(banner_tests https_url_test.cpp proxy_choice_test.cpp trust_store_test.cpp
  curl_library_test.cpp lookup_child_test.cpp lookup_outcome_test.cpp)
target_link_libraries(banner_tests PRIVATE yuntai_pairing GTest::gtest_main)
gtest_discover_tests(banner_tests)

# The real agent against a fake address service, each case in its own network
# namespace (the script enters it), so port 1323 is private to the case.
set(_banner_e2e_cases
  success gzip certificate_directories odd_answers too_long read_failures
  request_failures handshake_timeout setup_timeout http2_offered redirects redirect_limit proxy_precedence
  http_proxy_after_redirect port_closed_while_waiting library_missing lookup_killed serving_without_libcurl)
foreach(_case IN LISTS _banner_e2e_cases)
  add_test(NAME banner_e2e.${_case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/banner_e2e.py
                   --agent $<TARGET_FILE:yuntai-agent>
                   --host ${YUNTAI_ADDRESS_SERVICE_HOST} --case ${_case})
  set_tests_properties(banner_e2e.${_case} PROPERTIES TIMEOUT 120 LABELS e2e)
endforeach()
