#include "pairing/banner.h"

#include <cstdlib>
#include <string>

#include "common/console.h"
#include "pairing/address_argument.h"
#include "pairing/address_reply.h"
#include "pairing/base64.h"
#include "pairing/control_escape.h"
#include "pairing/lookup/https_client.h"
#include "pairing/lookup/lookup_child.h"
#include "pairing/qr/render.h"
#include "pairing/qr/symbol.h"

namespace yuntai::pairing {
namespace {

constexpr int kServicePort = 1323;
constexpr const char* kAddressServiceUrl = "https://" YUNTAI_ADDRESS_SERVICE_HOST "/?format=text";

std::string server_url(std::string_view address) {
  return "http://" + std::string(address) + ":" + decimal(kServicePort) + "/";
}

void print_qr_code(std::string_view binding_id) {
  const Result<QrBitmap> qr = build_qr_bitmap(binding_id);
  if (!qr) {
    console_line({"生成二维码时出错：", qr.error().text});
    std::exit(1);
  }
  console_line({"\n"});
  console_line({"请使用微信小程序 青岫云台 扫描下方二维码 添加服务器"});
  console_line({"\n"});
  console_line({render_qr_block(*qr)});
}

// The lines after the address: the port, the binding ID of `url_address` and its QR code.
void print_code_lines(std::string_view url_address) {
  console_line({"服务器端口号", decimal(kServicePort)});
  const std::string binding_id = base64_encode(server_url(url_address));
  console_line({"绑定ID", binding_id});
  print_qr_code(binding_id);
}

// In a child process: libcurl, its TLS libraries, the connection and the trust store
// never enter the serving agent. Nothing else runs yet, so forking is safe.
Result<HttpsAnswer> ask_address_service() {
  return look_up_in_child(kAddressServiceUrl, [] {
    HttpsClient client(::getenv);
    return client.get(kAddressServiceUrl);
  });
}

}  // namespace

void show_qrcode() { static_cast<void>(show_looked_up_banner()); }

bool show_looked_up_banner() {
  console_line({"欢迎使用服务器监控脚本"});
  console_line({"------------------稍等片刻-----------------"});
  console_line({"获取公网IP"});

  const Result<HttpsAnswer> answer = ask_address_service();
  // Error texts may quote the network (a redirect's Location, a server's words in
  // libcurl's message).
  if (!answer) {
    console_line({"无法获取IP地址：", escape_controls(answer.error().text)});
    return false;
  }
  if (!answer->body) {
    console_line({"无法读取响应：", escape_controls(answer->body.error().text)});
    return false;
  }

  // An error page or any other text would give the phone a useless URL: a failed
  // lookup, said as such.
  const Result<std::string_view> address = address_in_answer(answer->status, *answer->body);
  if (!address) {
    console_line(
        {"无法获取IP地址：", request_error(kAddressServiceUrl, address.error().text).text});
    return false;
  }
  console_line({"你的外部IP地址是：", *address});
  print_code_lines(url_host(*address));
  return true;
}

void show_given_address_banner(std::string_view address) {
  // Not "your external address": the operator may give a LAN address or a name.
  console_line({"服务器地址：", address});
  print_code_lines(url_host(address));
}

}  // namespace yuntai::pairing
