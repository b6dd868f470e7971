/*
 * Turns an exception from the rest of the chain into a log entry and an error response. The
 * middleware catches it, gets its text, takes a stack dump, logs both and hands the same text to
 * respond_error.
 */
#include "service/http/panic_recovery.h"

#include "service/http/error_responder.h"
#include "service/http/stack_dump.h"

namespace yuntai::service {

std::string detail::thrown_text(std::exception_ptr thrown) {
  try {
    // Rethrowing is the only way to learn the type held in an exception_ptr; the pointer must not
    // be null, which holds for one taken inside a catch block.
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

std::string detail::panic_report(std::string_view error_text, std::string_view dump) {
  std::string message = "[PANIC RECOVER] ";
  message += error_text;
  message += ' ';
  message += dump;
  message += '\n';
  return message;
}

Middleware panic_recovery() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Context& context) -> boost::asio::awaitable<HandlerResult> {
      std::exception_ptr thrown;
      try {
        co_return co_await next(context);
      } catch (...) {
        thrown = std::current_exception();
      }
      // The dump is taken here, where the failing request's frames are still below us,
      // before the report is composed.
      const std::string text = detail::thrown_text(thrown);
      const std::string dump = stack_dump(kStackDumpBytes);
      context.logger().log(Level::unconditional, detail::panic_report(text, dump));
      respond_error(HandlerError{Error{text}}, context);
      // The error has already gone to respond_error, so the caller gets a default result instead
      // of the exception.
      co_return HandlerResult{};
    };
  };
}

}  // namespace yuntai::service
