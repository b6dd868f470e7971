add_library(yuntai_pairing STATIC
  banner.cpp
  https_client.cpp
  https_error.cpp
  https_exchange.cpp
  https_url.cpp
  proxy_choice.cpp
  trust_store.cpp)
target_link_libraries(yuntai_pairing PUBLIC yuntai_qr yuntai_common CURL::libcurl)
target_compile_definitions(yuntai_pairing PRIVATE
  YUNTAI_ADDRESS_SERVICE_HOST="${YUNTAI_ADDRESS_SERVICE_HOST}"
  YUNTAI_AGENT_VERSION="${PROJECT_VERSION}")
