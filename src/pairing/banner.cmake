add_library(yuntai_pairing STATIC banner.cpp)
target_link_libraries(yuntai_pairing PUBLIC yuntai_qr yuntai_common CURL::libcurl)
target_compile_definitions(yuntai_pairing PRIVATE
  YUNTAI_ADDRESS_SERVICE_HOST="${YUNTAI_ADDRESS_SERVICE_HOST}")
