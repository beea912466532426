// Scheme handler factories and the loads that run through them.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "browser_process_internal.h"
#include "cefsim/fatal.h"
#include "command_line_internal.h"
#include "include/cef_scheme.h"

namespace cefsim {
namespace {

// One process-wide registry; every read and write of byKey below takes the lock.
struct Factories {
  std::mutex lock;
  // (scheme, domain) -> factory; domain empty for "any host".
  std::map<std::pair<std::string, std::string>,
           CefRefPtr<CefSchemeHandlerFactory>>
      byKey;
};

Factories& Registered() {
  // The function-local static is built on first use; C++ makes that initialization thread-safe.
  static Factories factories;
  return factories;
}

// The first header named `name`, case-insensitively, as HTTP names are.
template <typename Headers>
auto FindHeader(Headers& headers, const CefString& name) {
  // A linear scan lowers each name and returns the first match in map order. The template serves
  // both const and mutable header maps.
  const std::string wanted = ToLowerAscii(name.ToString());
  auto it = headers.begin();
  while (it != headers.end() && ToLowerAscii(it->first.ToString()) != wanted) {
    ++it;
  }
  return it;
}

class RequestImpl : public CefRequest {
 public:
  // The request stores URL, method and headers as given; IsReadOnly reports true and no setter is
  // overridden.
  RequestImpl(std::string requestUrl,
              std::string requestMethod,
              HeaderMap requestHeaders)
      : url(std::move(requestUrl)),
        method(std::move(requestMethod)),
        headers(std::move(requestHeaders)) {}

  bool IsReadOnly() override { return true; }
  CefString GetURL() override { return url; }
  CefString GetMethod() override { return method; }
  CefString GetHeaderByName(const CefString& name) override {
    auto found = FindHeader(headers, name);
    return found == headers.end() ? CefString() : found->second;
  }
  void GetHeaderMap(HeaderMap& headerMap) override { headerMap = headers; }

 private:
  std::string url;
  std::string method;
  HeaderMap headers;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

class ResponseImpl : public CefResponse {
 public:
  // A plain settable store: the handler fills it in GetResponseHeaders, and LoadResource reads it
  // back.
  ResponseImpl() = default;

  bool IsReadOnly() override { return false; }
  cef_errorcode_t GetError() override { return error; }
  void SetError(cef_errorcode_t value) override { error = value; }
  int GetStatus() override { return status; }
  void SetStatus(int value) override { status = value; }
  CefString GetStatusText() override { return statusText; }
  void SetStatusText(const CefString& value) override { statusText = value; }
  CefString GetMimeType() override { return mimeType; }
  void SetMimeType(const CefString& value) override { mimeType = value; }
  CefString GetCharset() override { return charset; }
  void SetCharset(const CefString& value) override { charset = value; }
  CefString GetHeaderByName(const CefString& name) override {
    auto found = FindHeader(headers, name);
    return found == headers.end() ? CefString() : found->second;
  }
  void SetHeaderByName(const CefString& name,
                       const CefString& value,
                       bool overwrite) override {
    // An absent name is added. An existing one changes only with overwrite, and then only its
    // first match: with "Content-Type: a" present, setting "content-type" to "b" without overwrite
    // keeps "a".
    auto found = FindHeader(headers, name);
    if (found == headers.end()) {
      headers.insert(std::make_pair(name, value));
    } else if (overwrite) {
      found->second = value;
    }
  }
  void GetHeaderMap(HeaderMap& headerMap) override { headerMap = headers; }
  void SetHeaderMap(const HeaderMap& headerMap) override {
    headers = headerMap;
  }
  CefString GetURL() override { return url; }
  void SetURL(const CefString& value) override { url = value; }

 private:
  cef_errorcode_t error = ERR_NONE;
  int status = 0;
  CefString statusText;
  CefString mimeType;
  CefString charset;
  HeaderMap headers;
  CefString url;
  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

// Callbacks for handlers that would answer later: cefsim loads in one go.
class DeferredCallback : public CefCallback,
                         public CefResourceReadCallback,
                         public CefResourceSkipCallback {
 public:
  // Every callback entry stops the run, because loads here finish synchronously inside
  // LoadResource.
  DeferredCallback() = default;
  void Continue() override { Deferred(); }
  void Cancel() override { Deferred(); }
  void Continue(int /*bytes_read*/) override { Deferred(); }
  void Continue(int64_t /*bytes_skipped*/) override { Deferred(); }

 private:
  [[noreturn]] static void Deferred() {
    Fatal("a resource handler answering through its callback is not simulated");
  }
  IMPLEMENT_REFCOUNTING(DeferredCallback);
};

// "host" of "scheme://host/path" (after any user info, before any port).
std::string HostOf(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) {
    return std::string();
  }
  std::string rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    rest = rest.substr(at + 1);
  }
  return ToLowerAscii(rest.substr(0, rest.find(':')));
}

bool IsStandard(const std::string& scheme) {
  // http and https are always standard; other schemes are standard only if registered with the
  // standard option.
  return scheme == "http" || scheme == "https" ||
         BrowserSchemeHas(scheme, CEF_SCHEME_OPTION_STANDARD);
}

CefRefPtr<CefSchemeHandlerFactory> FactoryFor(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  Factories& factories = Registered();
  std::lock_guard<std::mutex> guard(factories.lock);
  // Domains only narrow standard schemes; others ignore them.
  if (IsStandard(scheme)) {
    auto exact = factories.byKey.find({scheme, HostOf(url)});
    if (exact != factories.byKey.end()) {
      return exact->second;
    }
  }
  auto any = factories.byKey.find({scheme, std::string()});
  return any != factories.byKey.end() ? any->second : nullptr;
}

}  // namespace

LoadedResource LoadResource(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            const std::string& url,
                            const std::string& method,
                            const CefRequest::HeaderMap& headers) {
  LoadedResource result;
  const std::string scheme = SchemeOf(url);
  CefRefPtr<CefSchemeHandlerFactory> factory = FactoryFor(url);
  // Without a factory, http, https and file stop the run; any other scheme fails like an unknown
  // scheme.
  if (!factory) {
    if (scheme == "http" || scheme == "https" || scheme == "file") {
      Fatal("cefsim has no network: a load of " + url +
            " needs a scheme handler factory");
    }
    result.error = ERR_UNKNOWN_URL_SCHEME;
    return result;
  }
  CefRefPtr<CefRequest> request = new RequestImpl(url, method, headers);
  CefRefPtr<CefResourceHandler> handler =
      factory->Create(browser, frame, scheme, request);
  if (!handler) {
    // No handler: the request goes on to the network, which has no such
    // scheme.
    result.error = ERR_UNKNOWN_URL_SCHEME;
    return result;
  }
  CefRefPtr<DeferredCallback> callback = new DeferredCallback();
  bool handleRequest = false;
  // Calls follow CEF's order: Create, Open, GetResponseHeaders, then Read until done.
  // handle_request true means Open decided now; true with false means a later decision.
  const bool opened = handler->Open(request, handleRequest, callback.get());
  if (!handleRequest) {
    if (opened) {
      Fatal(
          "a resource handler that decides later (Open with "
          "handle_request=false) is not simulated");
    }
    // The deprecated path.
    if (!handler->ProcessRequest(request, callback.get())) {
      handler->Cancel();
      result.error = ERR_ABORTED;
      return result;
    }
    Fatal("the deprecated ProcessRequest path is not simulated");
  }
  // Open decided now but refused, so the load is cancelled and aborted.
  if (!opened) {
    handler->Cancel();
    result.error = ERR_ABORTED;
    return result;
  }
  CefRefPtr<CefResponse> response = new ResponseImpl();
  // A length of -1 means unknown, and reading then continues until Read returns false.
  int64_t length = -1;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  if (!redirect.empty()) {
    Fatal("redirects from resource handlers are not simulated");
  }
  // An error set by the handler cancels the load and is returned in place of the response.
  if (response->GetError() != ERR_NONE) {
    handler->Cancel();
    result.error = response->GetError();
    return result;
  }
  result.status = response->GetStatus();
  result.statusText = response->GetStatusText().ToString();
  result.mimeType = response->GetMimeType().ToString();
  CefResponse::HeaderMap responseHeaders;
  response->GetHeaderMap(responseHeaders);
  for (const auto& [key, value] : responseHeaders) {
    result.headers.insert(std::make_pair(key.ToString(), value.ToString()));
  }
  char buffer[32 * 1024];
  for (;;) {
    // Once the declared length is reached, Read is not called again.
    if (length >= 0 && static_cast<int64_t>(result.body.size()) >= length) {
      break;
    }
    int bytesRead = 0;
    const bool more = handler->Read(buffer, static_cast<int>(sizeof(buffer)),
                                    bytesRead, callback.get());
    if (more && bytesRead == 0) {
      Fatal(
          "a resource handler reading later (Read returning true with no "
          "bytes) is not simulated");
    }
    // Read returning false ends the body. Zero bytes is a normal end; a negative count is a
    // network error code returned as the result.
    if (!more) {
      if (bytesRead == -1) {
        Fatal("the deprecated ReadResponse path is not simulated");
      }
      if (bytesRead < 0) {
        handler->Cancel();
        result.error = static_cast<cef_errorcode_t>(bytesRead);
        return result;
      }
      break;
    }
    result.body.append(buffer, static_cast<size_t>(bytesRead));
  }
  // Any excess is trimmed: with a declared length of 10 and 16 bytes read, the body keeps 10.
  if (length >= 0 && static_cast<int64_t>(result.body.size()) > length) {
    result.body.resize(static_cast<size_t>(length));
  }
  return result;
}

void ClearSchemeHandlerFactories() {
  Factories& factories = Registered();
  std::lock_guard<std::mutex> guard(factories.lock);
  factories.byKey.clear();
}

}  // namespace cefsim

bool CefRegisterSchemeHandlerFactory(
    const CefString& scheme_name,
    const CefString& domain_name,
    CefRefPtr<CefSchemeHandlerFactory> factory) {
  using namespace cefsim;
  // Refused (a DCHECK in debug) outside a running browser process.
  if (!BrowserProcessRunning()) {
    // Registration is refused outside a running browser process.
    return false;
  }
  // Scheme and domain are lower-cased, and a domain given with a non-standard scheme is dropped,
  // matching how FactoryFor looks them up.
  const std::string scheme = ToLowerAscii(scheme_name.ToString());
  const std::string domain =
      IsStandard(scheme) ? ToLowerAscii(domain_name.ToString()) : std::string();
  Factories& factories = Registered();
  std::lock_guard<std::mutex> guard(factories.lock);
  // The same key replaces the earlier factory, and a null factory removes the entry.
  if (factory) {
    factories.byKey[{scheme, domain}] = factory;
  } else {
    factories.byKey.erase({scheme, domain});
  }
  return true;
}

// Like registration, clearing is refused outside a running browser process.
bool CefClearSchemeHandlerFactories() {
  if (!cefsim::BrowserProcessRunning()) {
    return false;
  }
  cefsim::ClearSchemeHandlerFactories();
  return true;
}

CefRefPtr<CefResponse> CefResponse::Create() {
  // Gives the same settable response store that resource handlers fill.
  return new cefsim::ResponseImpl();
}
