/*
 * Wraps a handler so that an exception leaving it becomes a log entry with a stack dump and an
 * error answer. thrown_text words the exception, panic_report assembles the entry, and
 * respond_error gets the same text as an OtherError.
 */
#include "service/panic_recovery.h"

#include "service/error_responder.h"
#include "service/stack_dump.h"
#include "service/web_service.h"

namespace yuntai::service {

std::string thrown_text(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text == nullptr ? "(null)" : text;
  } catch (int value) {
    return std::to_string(value);
  } catch (...) {
    return "unknown exception";
  }
}

std::string panic_report(std::string_view error_text, std::string_view dump) {
  std::string message = "[PANIC RECOVER] ";
  message += error_text;
  message += ' ';
  message += dump;
  message += '\n';
  return message;
}

Middleware panic_recovery() {
  return [](Handler next) -> Handler {
    // next lives in this closure, not in the coroutine's frame, so the Handler must outlive the
    // awaitable it returns.
    return [next = std::move(next)](Context& context) -> boost::asio::awaitable<Outcome> {
      std::exception_ptr thrown;
      try {
        co_return co_await next(context);
      } catch (...) {
        thrown = std::current_exception();
      }
      // The dump is taken here, where the failing request's frames are still below us.
      const std::string text = thrown_text(thrown);
      ServiceLogger& logger = context.service().logger();
      logger.log(Level::unconditional, panic_report(text, stack_dump(kStackDumpBytes)));
      respond_error(Failure{OtherError{text}}, context, logger);
      // The failure has been passed to respond_error already, so the caller gets an empty Outcome.
      co_return Outcome{};
    };
  };
}

}  // namespace yuntai::service
