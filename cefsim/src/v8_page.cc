// The few Blink globals page scripts under test use: window/self, document
// (title; its elements are page_dom.cc's), location, console,
// setTimeout/clearTimeout, queueMicrotask, fetch() through the browser process,
// an AudioContext whose stream plays in the audio service, and the window's
// error and unhandledrejection events. A bare V8 context has none of them.

#include "v8_page.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cefsim/fatal.h"
#include "cefsim/renderer_process.h"
#include "frame_impl.h"
#include "page_dom.h"
#include "v8_context.h"

namespace cefsim {
namespace {

// Every native callback here is made with a v8::External wrapping the window's WindowRecord as its
// data (see InstallPageGlobals), so the record comes back from info.Data() with no lookup. Because
// the record lives as long as the isolate, the pointer stays usable after the window leaves its
// frame, and callers check `frame` instead.
WindowRecord* WindowFromData(const v8::FunctionCallbackInfo<v8::Value>& info) {
  return static_cast<WindowRecord*>(info.Data().As<v8::External>()->Value());
}

// Goes through the UTF-16 CefString, so the V8 string comes out as UTF-8 bytes via
// CefString::ToString.
std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  return FromV8String(isolate, value).ToString();
}

// String(value) for console output; values that refuse (Symbols) print as
// their description would in a real console.
std::string Printable(v8::Local<v8::Context> context,
                      v8::Local<v8::Value> value) {
  v8::Isolate* isolate = context->GetIsolate();
  // Symbols are handled before ToString because converting a Symbol to a string throws a TypeError
  // in V8.
  if (value->IsSymbol()) {
    return "Symbol()";
  }
  // Swallows what a throwing toString() raises, so a console call never leaves a pending exception
  // behind for the calling script; such a value prints as "<unprintable>".
  v8::TryCatch tryCatch(isolate);
  v8::Local<v8::String> text;
  if (!value->ToString(context).ToLocal(&text)) {
    return "<unprintable>";
  }
  return Utf8(isolate, text);
}

void ConsoleMethod(const v8::FunctionCallbackInfo<v8::Value>& info,
                   const char* level) {
  WindowRecord* window = WindowFromData(info);
  RendererProcess* process = RendererProcess::Current();
  // Calls outside a renderer process, or from a window with no frame, are dropped without any
  // error reaching the script.
  if (!process || !window->frame) {
    return;
  }
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  // Example: console.warn("a", 1) builds "warn: a 1". Each argument gets one leading space, so a
  // call with no arguments builds just "warn:".
  std::string line = level;
  line += ":";
  for (int i = 0; i < info.Length(); ++i) {
    line += " " + Printable(context, info[i]);
  }
  process->AddConsoleLine(window->frame, line);
}

// console.debug is also bound to this function in InstallPageGlobals, so its lines carry the "log"
// level.
void ConsoleLog(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ConsoleMethod(info, "log");
}
void ConsoleInfo(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ConsoleMethod(info, "info");
}
void ConsoleWarn(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ConsoleMethod(info, "warn");
}
void ConsoleError(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ConsoleMethod(info, "error");
}

// One timer callback with its arguments, run later as a page task.
struct TimerCall {
  // Global handles keep the function and its arguments alive past the caller's HandleScope until
  // the task runs. The posted lambda shares ownership of the TimerCall through shared_ptr.
  // AudioStartRendering reuses this struct with no arguments.
  WindowRecord* window = nullptr;
  v8::Global<v8::Function> function;
  std::vector<v8::Global<v8::Value>> arguments;
};

void RunTimer(const std::shared_ptr<TimerCall>& call) {
  RendererProcess* process = RendererProcess::Current();
  // Timers of a document that left its frame never fire.
  if (!process || call->window->context.IsEmpty() ||
      (!call->window->frame && !call->window->standalone)) {
    return;
  }
  // This check only runs for a window that still has a frame; a standalone window got past the
  // previous test without one.
  if (call->window->frame && call->window->frame->inCache) {
    // Blink freezes a cached page's timers until it is restored.
    Fatal(
        "cefsim: a timer of a page in the back/forward cache came due; "
        "frozen timers are not simulated");
  }
  v8::Isolate* isolate = process->manager()->isolate();
  v8::HandleScope scope(isolate);
  // Enters the window's own context, not whatever context happens to be current when the task loop
  // runs this.
  v8::Local<v8::Context> context = call->window->context.Get(isolate);
  v8::Context::Scope contextScope(context);
  std::vector<v8::Local<v8::Value>> argv;
  for (const v8::Global<v8::Value>& argument : call->arguments) {
    argv.push_back(argument.Get(isolate));
  }
  // With a verbose TryCatch, an uncaught throw from the callback is still reported as a message
  // (IsolateManager::onMessage), yet stops here. No exception is then left pending for the task
  // loop.
  v8::TryCatch tryCatch(isolate);
  tryCatch.SetVerbose(true);
  (void)CallFunctionLikeBlink(process->manager(), context,
                              call->function.Get(isolate), context->Global(),
                              static_cast<int>(argv.size()), argv.data());
}

void SetTimeout(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RendererProcess* process = RendererProcess::Current();
  v8::Isolate* isolate = info.GetIsolate();
  // A first argument that is not a function, such as a code string, schedules nothing and returns
  // 0.
  if (!process || info.Length() < 1 || !info[0]->IsFunction()) {
    info.GetReturnValue().Set(0);
    return;
  }
  auto call = std::make_shared<TimerCall>();
  call->window = WindowFromData(info);
  call->function.Reset(isolate, info[0].As<v8::Function>());
  // Arguments from index 2 on go to the callback, so setTimeout(f, 10, a, b) later calls f(a, b).
  for (int i = 2; i < info.Length(); ++i) {
    call->arguments.emplace_back(isolate, info[i]);
  }
  int64_t delay = 0;
  // IntegerValue truncates, and a failed conversion counts as 0. Example: setTimeout(f, "20.7")
  // waits 20; setTimeout(f, -5) is clamped to 0 below.
  if (info.Length() > 1) {
    delay = info[1]->IntegerValue(isolate->GetCurrentContext()).FromMaybe(0);
  }
  // The id PostDelayedTask returns is what clearTimeout passes back to CancelDelayedTask.
  const int id = process->PostDelayedTask([call] { RunTimer(call); },
                                          delay < 0 ? 0 : delay);
  info.GetReturnValue().Set(id);
}

void ClearTimeout(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RendererProcess* process = RendererProcess::Current();
  // The id is converted like a delay and narrowed to int; clearTimeout() with no argument does
  // nothing.
  if (process && info.Length() > 0) {
    process->CancelDelayedTask(static_cast<int>(
        info[0]
            ->IntegerValue(info.GetIsolate()->GetCurrentContext())
            .FromMaybe(0)));
  }
}

void QueueMicrotask(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // Unlike setTimeout, a non-function argument throws the TypeError Blink raises rather than being
  // ignored.
  if (info.Length() < 1 || !info[0]->IsFunction()) {
    isolate->ThrowException(
        v8::Exception::TypeError(v8::String::NewFromUtf8Literal(
            isolate,
            "Failed to execute 'queueMicrotask' on 'Window': parameter 1 is "
            "not of type 'Function'.")));
    return;
  }
  // The function is put straight on the isolate's microtask queue; this code adds no context entry
  // or TryCatch around its later run.
  isolate->EnqueueMicrotask(info[0].As<v8::Function>());
}

void TitleGetter(v8::Local<v8::Name>,
                 const v8::PropertyCallbackInfo<v8::Value>& info) {
  auto* window =
      static_cast<WindowRecord*>(info.Data().As<v8::External>()->Value());
  // A window that left its frame reads an empty title.
  const std::string title = window->frame ? window->frame->title : "";
  // Passing the byte length explicitly keeps embedded NUL characters in the title.
  info.GetReturnValue().Set(
      v8::String::NewFromUtf8(info.GetIsolate(), title.c_str(),
                              v8::NewStringType::kNormal,
                              static_cast<int>(title.size()))
          .ToLocalChecked());
}

void TitleSetter(v8::Local<v8::Name>,
                 v8::Local<v8::Value> value,
                 const v8::PropertyCallbackInfo<void>& info) {
  auto* window =
      static_cast<WindowRecord*>(info.Data().As<v8::External>()->Value());
  // The value goes through Printable, so document.title = 42 stores "42". A frameless window
  // ignores the write.
  if (window->frame) {
    window->frame->title =
        Printable(info.GetIsolate()->GetCurrentContext(), value);
  }
}

v8::Local<v8::Function> NewFunction(v8::Local<v8::Context> context,
                                    v8::FunctionCallback callback,
                                    v8::Local<v8::Value> data,
                                    const char* name) {
  v8::Isolate* isolate = context->GetIsolate();
  // kThrow makes `new console.log()` throw. The name is set so that function.name and stack traces
  // show it.
  v8::Local<v8::Function> function =
      v8::Function::New(context, callback, data, 0,
                        v8::ConstructorBehavior::kThrow)
          .ToLocalChecked();
  function->SetName(v8::String::NewFromUtf8(isolate, name).ToLocalChecked());
  return function;
}

v8::Local<v8::String> V8Text(v8::Isolate* isolate, const std::string& text) {
  // Takes the byte length rather than relying on a terminating NUL, so the whole std::string is
  // copied.
  return v8::String::NewFromUtf8(isolate, text.c_str(),
                                 v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

// Only callable listeners are kept; Blink would also take objects with a
// handleEvent method, which no page under test uses.
void AddEventListener(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // Too few arguments throw as in Blink. Example: addEventListener("error") reports "2 arguments
  // required, but only 1 present."
  if (info.Length() < 2) {
    isolate->ThrowException(v8::Exception::TypeError(V8Text(
        isolate,
        "Failed to execute 'addEventListener' on 'EventTarget': 2 arguments "
        "required, but only " +
            std::to_string(info.Length()) + " present.")));
    return;
  }
  // A non-function listener is ignored silently, with no throw.
  if (!info[1]->IsFunction()) {
    return;
  }
  WindowRecord* window = WindowFromData(info);
  // The type goes through Printable, so addEventListener(1, f) registers type "1".
  const std::string type = Printable(isolate->GetCurrentContext(), info[0]);
  v8::Local<v8::Function> function = info[1].As<v8::Function>();
  // The duplicate test skips handler-attribute entries. A function set as window.onerror can
  // therefore also be added as a listener, and it will then run twice per dispatch.
  for (const WindowRecord::EventListener& listener : window->listeners) {
    if (!listener.attribute && listener.type == type &&
        listener.function.Get(isolate) == function) {
      return;  // the same listener twice is kept once
    }
  }
  WindowRecord::EventListener listener;
  listener.type = type;
  listener.function.Reset(isolate, function);
  // New listeners go to the end. Dispatch order is therefore registration order, with each
  // attribute handler sitting where it was first set.
  window->listeners.push_back(std::move(listener));
}

void RemoveEventListener(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // Unlike addEventListener, too few arguments are not an error here. Handler-attribute entries
  // are never removed by this path, only by assigning a non-function to the attribute.
  if (info.Length() < 2 || !info[1]->IsFunction()) {
    return;
  }
  WindowRecord* window = WindowFromData(info);
  const std::string type = Printable(isolate->GetCurrentContext(), info[0]);
  v8::Local<v8::Function> function = info[1].As<v8::Function>();
  auto& listeners = window->listeners;
  listeners.erase(
      std::remove_if(listeners.begin(), listeners.end(),
                     [&](const WindowRecord::EventListener& listener) {
                       return !listener.attribute && listener.type == type &&
                              listener.function.Get(isolate) == function;
                     }),
      listeners.end());
}

// `onerror` and `onunhandledrejection`: the property name less "on".
std::string HandlerType(v8::Isolate* isolate, v8::Local<v8::Name> property) {
  // The accessor is installed only on "onerror" and "onunhandledrejection". Dropping the first two
  // characters turns them into "error" and "unhandledrejection".
  return Utf8(isolate, property).substr(2);
}

std::vector<WindowRecord::EventListener>::iterator FindHandler(
    WindowRecord* window,
    const std::string& type) {
  // There is at most one attribute entry per type, because HandlerSetter replaces an existing one
  // in place instead of adding a second.
  return std::find_if(window->listeners.begin(), window->listeners.end(),
                      [&](const WindowRecord::EventListener& listener) {
                        return listener.attribute && listener.type == type;
                      });
}

void HandlerGetter(v8::Local<v8::Name> property,
                   const v8::PropertyCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  auto* window =
      static_cast<WindowRecord*>(info.Data().As<v8::External>()->Value());
  auto handler = FindHandler(window, HandlerType(isolate, property));
  if (handler == window->listeners.end()) {
    // An unset handler reads as null, not undefined.
    info.GetReturnValue().SetNull();
    return;
  }
  info.GetReturnValue().Set(handler->function.Get(isolate));
}

// A function takes the handler's place (or the end of the list); anything
// else removes it.
void HandlerSetter(v8::Local<v8::Name> property,
                   v8::Local<v8::Value> value,
                   const v8::PropertyCallbackInfo<void>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  auto* window =
      static_cast<WindowRecord*>(info.Data().As<v8::External>()->Value());
  const std::string type = HandlerType(isolate, property);
  auto handler = FindHandler(window, type);
  // Assigning anything but a function, such as null or a string, removes the handler entry.
  if (!value->IsFunction()) {
    if (handler != window->listeners.end()) {
      window->listeners.erase(handler);
    }
    return;
  }
  // Replacing keeps the list position. Example: after onerror = f, addEventListener("error", g)
  // and then onerror = h, h still runs before g.
  if (handler != window->listeners.end()) {
    handler->function.Reset(isolate, value.As<v8::Function>());
    return;
  }
  WindowRecord::EventListener listener;
  listener.type = type;
  // The attribute flag is what makes CallListeners pass handlerArguments instead of the event.
  listener.attribute = true;
  listener.function.Reset(isolate, value.As<v8::Function>());
  window->listeners.push_back(std::move(listener));
}

void PreventDefault(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // The data bound to this function is the event object itself (see NewEvent), so preventDefault()
  // marks that same event.
  info.Data()
      .As<v8::Object>()
      ->CreateDataProperty(
          isolate->GetCurrentContext(),
          v8::String::NewFromUtf8Literal(isolate, "defaultPrevented"),
          v8::True(isolate))
      .Check();
}

void SetField(v8::Local<v8::Context> context,
              v8::Local<v8::Object> object,
              const char* name,
              v8::Local<v8::Value> value) {
  // CreateDataProperty defines an own property without running any setter found on
  // Object.prototype. Check() requires the definition to succeed.
  object
      ->CreateDataProperty(
          context,
          v8::String::NewFromUtf8(context->GetIsolate(), name).ToLocalChecked(),
          value)
      .Check();
}

v8::Local<v8::Object> NewEvent(v8::Local<v8::Context> context,
                               const std::string& type) {
  v8::Isolate* isolate = context->GetIsolate();
  // The event is a plain object, not a Blink Event; it carries only the fields set here and by the
  // dispatchers.
  v8::Local<v8::Object> event = v8::Object::New(isolate);
  SetField(context, event, "type", V8Text(isolate, type));
  SetField(context, event, "cancelable", v8::True(isolate));
  SetField(context, event, "defaultPrevented", v8::False(isolate));
  SetField(context, event, "preventDefault",
           NewFunction(context, &PreventDefault, event, "preventDefault"));
  return event;
}

// Every listener of `type` registered when dispatch starts, each as its own
// script entry; a handler attribute gets `handlerArguments`, the others the
// event. A listener's throw is reported like any uncaught error.
void CallListeners(v8::Local<v8::Context> context,
                   WindowRecord* window,
                   const std::string& type,
                   v8::Local<v8::Object> event,
                   std::vector<v8::Local<v8::Value>> handlerArguments) {
  IsolateManager* manager = IsolateManager::Current();
  v8::Isolate* isolate = context->GetIsolate();
  // Snapshots the matching listeners first. A listener that adds or removes listeners during
  // dispatch cannot change who runs this time. The list is not walked while AddEventListener may
  // reallocate it.
  std::vector<std::pair<bool, v8::Local<v8::Function>>> targets;
  for (const WindowRecord::EventListener& listener : window->listeners) {
    if (listener.type == type) {
      targets.emplace_back(listener.attribute, listener.function.Get(isolate));
    }
  }
  for (const auto& [attribute, function] : targets) {
    // Example: for an error event, an onerror handler receives (message, filename, lineno, colno,
    // error), while an added listener receives (event).
    std::vector<v8::Local<v8::Value>> argv =
        attribute ? handlerArguments : std::vector<v8::Local<v8::Value>>{event};
    // Each listener gets its own verbose TryCatch. A throw is reported, and the following
    // listeners still run.
    v8::TryCatch tryCatch(isolate);
    tryCatch.SetVerbose(true);
    (void)CallFunctionLikeBlink(manager, context, function, context->Global(),
                                static_cast<int>(argv.size()), argv.data());
  }
}

}  // namespace

void SetMethod(v8::Local<v8::Context> context,
               v8::Local<v8::Object> target,
               const char* name,
               v8::FunctionCallback callback,
               v8::Local<v8::Value> data) {
  v8::Isolate* isolate = context->GetIsolate();
  // Set performs ordinary assignment, so these methods stay writable and deletable, unlike window,
  // self and document.
  target
      ->Set(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(),
            NewFunction(context, callback, data, name))
      .Check();
}

void DispatchErrorEvent(v8::Local<v8::Context> context,
                        v8::Local<v8::Message> message,
                        v8::Local<v8::Value> exception) {
  IsolateManager* manager = IsolateManager::Current();
  WindowRecord* window = IsolateManager::WindowOf(context);
  // Listeners cannot run while script is forbidden.
  if (!manager || manager->IsScriptForbidden() || !window || !window->frame ||
      window->dispatchingError) {
    return;
  }
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope scope(isolate);
  v8::Context::Scope contextScope(context);
  v8::Local<v8::Value> text = message->Get();
  v8::Local<v8::Value> source = message->GetScriptResourceName();
  // A script without a string resource name reports an empty filename.
  if (!source->IsString()) {
    source = v8::String::Empty(isolate);
  }
  // An unknown line number becomes 0.
  const int line = message->GetLineNumber(context).FromMaybe(0);
  // Blink's columns are 1-based.
  const int column = message->GetStartColumn(context).FromMaybe(-1) + 1;
  // A message can arrive without an exception; the event's error field is then undefined.
  v8::Local<v8::Value> error =
      exception.IsEmpty() ? v8::Local<v8::Value>(v8::Undefined(isolate))
                          : exception;
  v8::Local<v8::Object> event = NewEvent(context, "error");
  SetField(context, event, "message", text);
  SetField(context, event, "filename", source);
  SetField(context, event, "lineno", v8::Integer::New(isolate, line));
  SetField(context, event, "colno", v8::Integer::New(isolate, column));
  SetField(context, event, "error", error);
  // The guard is set only around the listener calls and cleared right after.
  window->dispatchingError = true;
  CallListeners(context, window, "error", event,
                {text, source, v8::Integer::New(isolate, line),
                 v8::Integer::New(isolate, column), error});
  window->dispatchingError = false;
}

void DispatchUnhandledRejection(v8::Local<v8::Context> context,
                                v8::Local<v8::Promise> promise,
                                v8::Local<v8::Value> reason) {
  WindowRecord* window = IsolateManager::WindowOf(context);
  // A handler attached since the rejection withdraws the report.
  if (!window || !window->frame || promise->HasHandler()) {
    return;
  }
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope scope(isolate);
  v8::Context::Scope contextScope(context);
  v8::Local<v8::Object> event = NewEvent(context, "unhandledrejection");
  SetField(context, event, "promise", promise);
  SetField(context, event, "reason", reason);
  // onunhandledrejection handlers receive the event as their single argument, the same as added
  // listeners.
  CallListeners(context, window, "unhandledrejection", event, {event});
}

namespace {

// One fetch() call, answered later as a page task.
struct FetchCall {
  WindowRecord* window = nullptr;
  // The resolver is held globally so the promise fetch() returned can still be settled when the
  // task runs.
  v8::Global<v8::Promise::Resolver> resolver;
  std::string url;
};

// Response.text() and .json(): the body, already complete.
void ResponseText(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  v8::Local<v8::Promise::Resolver> resolver =
      v8::Promise::Resolver::New(context).ToLocalChecked();
  // The body string bound as data resolves a fresh promise at each call, so text() can be called
  // more than once.
  resolver->Resolve(context, info.Data()).Check();
  info.GetReturnValue().Set(resolver->GetPromise());
}

void ResponseJson(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Promise::Resolver> resolver =
      v8::Promise::Resolver::New(context).ToLocalChecked();
  // A parse failure raises a SyntaxError. The TryCatch catches it and turns it into a rejection,
  // so json() never throws synchronously. Example: a body of "{" gives a rejected promise.
  v8::TryCatch tryCatch(isolate);
  v8::Local<v8::Value> parsed;
  if (v8::JSON::Parse(context, info.Data().As<v8::String>()).ToLocal(&parsed)) {
    resolver->Resolve(context, parsed).Check();
  } else {
    resolver->Reject(context, tryCatch.Exception()).Check();
  }
  info.GetReturnValue().Set(resolver->GetPromise());
}

v8::Local<v8::Object> NewResponse(v8::Local<v8::Context> context,
                                  const RendererProcess::FetchOutcome& outcome,
                                  const std::string& url) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> response = v8::Object::New(isolate);
  // ok is true for 200 through 299. Example: 204 gives true, 304 gives false.
  SetField(
      context, response, "ok",
      v8::Boolean::New(isolate, outcome.status >= 200 && outcome.status < 300));
  SetField(context, response, "status",
           v8::Integer::New(isolate, outcome.status));
  SetField(context, response, "statusText",
           V8Text(isolate, outcome.statusText));
  SetField(context, response, "url", V8Text(isolate, url));
  // One string serves both text() and json(); it is built from outcome.body as UTF-8.
  v8::Local<v8::String> body = V8Text(isolate, outcome.body);
  SetMethod(context, response, "text", &ResponseText, body);
  SetMethod(context, response, "json", &ResponseJson, body);
  return response;
}

void RunFetch(const std::shared_ptr<FetchCall>& call) {
  RendererProcess* process = RendererProcess::Current();
  // A document that left its frame hears nothing more.
  if (!process || call->window->context.IsEmpty() || !call->window->frame) {
    return;
  }
  // The browser process is asked only here, inside the task, and the answer is used in the same
  // task.
  const RendererProcess::FetchOutcome outcome =
      process->Fetch(call->window->frame->id, call->url);
  v8::Isolate* isolate = process->manager()->isolate();
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = call->window->context.Get(isolate);
  v8::Context::Scope contextScope(context);
  v8::Local<v8::Promise::Resolver> resolver = call->resolver.Get(isolate);
  // Every failure rejects with the same TypeError "Failed to fetch". Any console text from the
  // outcome is logged first as an "error:" line.
  if (outcome.failed) {
    if (!outcome.consoleError.empty()) {
      process->AddConsoleLine(call->window->frame,
                              "error: " + outcome.consoleError);
    }
    resolver
        ->Reject(context,
                 v8::Exception::TypeError(V8Text(isolate, "Failed to fetch")))
        .Check();
    return;
  }
  resolver->Resolve(context, NewResponse(context, outcome, call->url)).Check();
}

void Fetch(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RendererProcess* process = RendererProcess::Current();
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Promise::Resolver> resolver =
      v8::Promise::Resolver::New(context).ToLocalChecked();
  // The promise is the return value before any check runs. Without a renderer process no task is
  // posted, so the promise never settles.
  info.GetReturnValue().Set(resolver->GetPromise());
  if (info.Length() < 1 || !info[0]->IsString()) {
    Fatal("fetch() with anything but a URL string is not simulated");
  }
  auto call = std::make_shared<FetchCall>();
  call->window = WindowFromData(info);
  call->resolver.Reset(isolate, resolver);
  // The URL string is passed on as written; this code does not resolve it against location.
  call->url = Utf8(isolate, info[0]);
  if (process) {
    process->PostTask([call] { RunFetch(call); });
  }
}

// A new AudioContext's destination asks for the output device, which starts
// the audio service, whether or not the context may play.
void AudioOpenDevice(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RendererProcess* process = RendererProcess::Current();
  WindowRecord* window = WindowFromData(info);
  // The device is requested whether or not autoplay allows the context to run.
  if (process && window->frame) {
    process->OpenAudioOutputDevice(window->frame->id);
  }
}

// Blink's autoplay check for an AudioContext: without the browser's leave
// to play before a user gesture, the context stays suspended and the console
// says why.
void AudioAllowedToStart(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RendererProcess* process = RendererProcess::Current();
  WindowRecord* window = WindowFromData(info);
  // Without a renderer process the context is treated as not allowed, and no warning is logged.
  const bool allowed = process && process->AudioAutoplayAllowed();
  if (!allowed && process && window->frame) {
    process->AddConsoleLine(
        window->frame,
        "warn: The AudioContext was not allowed to start. It must be resumed "
        "(or created) after a user gesture on the page. "
        "https://goo.gl/7K7WLu");
  }
  // The boolean goes back to the AudioContext script, which starts rendering only when it is true.
  info.GetReturnValue().Set(allowed);
}

// The destination starts rendering: the audio service gets an output stream
// for the page, then `callback` runs as a page task.
void AudioStartRendering(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RendererProcess* process = RendererProcess::Current();
  if (!process || info.Length() < 1 || !info[0]->IsFunction()) {
    return;
  }
  // Reuses TimerCall with an empty argument list, so the JS callback later runs through RunTimer
  // with its checks and verbose TryCatch.
  auto call = std::make_shared<TimerCall>();
  call->window = WindowFromData(info);
  call->function.Reset(info.GetIsolate(), info[0].As<v8::Function>());
  process->PostTask([call] {
    RendererProcess* current = RendererProcess::Current();
    // The task re-checks the frame, so a document that left its frame before the task ran opens no
    // stream.
    if (!current || !call->window->frame) {
      return;
    }
    current->OpenAudioOutputStream(call->window->frame->id);
    // The count is taken after the stream opens and before the callback runs; the header says
    // these streams close with the document.
    ++call->window->audioStreams;
    RunTimer(call);
  });
}

// The Web Audio API as far as pages here use it: an AudioContext that runs
// once autoplay allows it, its destination and constant sources.
constexpr char kAudioContextSource[] = R"(
(function(openDevice, allowedToStart, startRendering) {
  "use strict";
  class AudioParam {
    constructor(value) { this.value = value; }
  }
  class AudioNode {
    #context;
    constructor(context) { this.#context = context; }
    get context() { return this.#context; }
    connect(destination) {
      if (!(destination instanceof AudioNode)) {
        throw new TypeError("Failed to execute 'connect' on 'AudioNode': " +
                            "Overload resolution failed.");
      }
      return destination;
    }
    disconnect() {}
  }
  class AudioDestinationNode extends AudioNode {}
  class ConstantSourceNode extends AudioNode {
    #started = false;
    constructor(context) {
      super(context);
      this.offset = new AudioParam(1);
      this.onended = null;
    }
    start() {
      if (this.#started) {
        const error = new Error("Failed to execute 'start' on " +
            "'AudioScheduledSourceNode': cannot call start more than once.");
        error.name = "InvalidStateError";
        throw error;
      }
      this.#started = true;
    }
    stop() {}
  }
  class AudioContext {
    #state = "suspended";
    #starting = false;
    #pending = [];
    #destination;
    constructor() {
      this.onstatechange = null;
      this.#destination = new AudioDestinationNode(this);
      openDevice();
      if (allowedToStart()) {
        this.#start();
      }
    }
    get state() { return this.#state; }
    get destination() { return this.#destination; }
    createConstantSource() { return new ConstantSourceNode(this); }
    // Blink keeps the promise until the context runs, which without leave
    // to autoplay is never.
    resume() {
      if (this.#state === "running") {
        return Promise.resolve();
      }
      return new Promise((resolve) => {
        this.#pending.push(resolve);
        if (allowedToStart()) {
          this.#start();
        }
      });
    }
    #start() {
      if (this.#starting) {
        return;
      }
      this.#starting = true;
      startRendering(() => {
        this.#state = "running";
        for (const resolve of this.#pending.splice(0)) {
          resolve();
        }
        if (typeof this.onstatechange === "function") {
          this.onstatechange.call(this, {type: "statechange", target: this});
        }
      });
    }
  }
  return AudioContext;
})
)";

// The source is a parenthesized function expression, so running it yields a factory. The three
// natives reach the classes only as closure parameters, and private fields hide each context's
// state. Because of the #starting guard, startRendering is asked at most once per AudioContext. A
// resume() while autoplay is refused leaves its promise pending.
void InstallAudioContext(v8::Local<v8::Context> context,
                         v8::Local<v8::Value> data) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Script> script =
      v8::Script::Compile(context, V8Text(isolate, kAudioContextSource))
          .ToLocalChecked();
  v8::Local<v8::Function> factory =
      script->Run(context).ToLocalChecked().As<v8::Function>();
  // The order must match the factory's parameters: openDevice, allowedToStart, startRendering. All
  // three share the window's External as data.
  v8::Local<v8::Value> natives[] = {
      NewFunction(context, &AudioOpenDevice, data, "openDevice"),
      NewFunction(context, &AudioAllowedToStart, data, "allowedToStart"),
      NewFunction(context, &AudioStartRendering, data, "startRendering")};
  v8::Local<v8::Value> audioContext =
      factory->Call(context, v8::Undefined(isolate), 3, natives)
          .ToLocalChecked();
  // AudioContext is set by ordinary assignment, so pages can overwrite it.
  context->Global()
      ->Set(context, V8Text(isolate, "AudioContext"), audioContext)
      .Check();
}

}  // namespace

void InstallPageGlobals(v8::Local<v8::Context> context, WindowRecord* window) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope scope(isolate);
  v8::Context::Scope contextScope(context);
  v8::Local<v8::Object> global = context->Global();
  // One External for the whole window, shared as callback data by every function and accessor
  // installed below.
  v8::Local<v8::External> data = v8::External::New(isolate, window);
  const auto readOnly =
      static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);

  // In Blink the global object is the window itself.
  for (const char* name : {"window", "self"}) {
    // Both names point at the global object itself, read-only and undeletable, so window.window
    // === window.
    global
        ->DefineOwnProperty(
            context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(),
            global, readOnly)
        .Check();
  }

  v8::Local<v8::Object> document = v8::Object::New(isolate);
  // The title accessor is the only property set on the document here; InstallDocumentTree adds the
  // rest before the document is published on the global.
  document
      ->SetAccessor(context, v8::String::NewFromUtf8Literal(isolate, "title"),
                    &TitleGetter, &TitleSetter, data)
      .Check();
  InstallDocumentTree(context, document, window);
  global
      ->DefineOwnProperty(context,
                          v8::String::NewFromUtf8Literal(isolate, "document"),
                          document, readOnly)
      .Check();
  InstallLocation(context, window);

  // Only these five console methods exist; other console calls find undefined.
  v8::Local<v8::Object> console = v8::Object::New(isolate);
  SetMethod(context, console, "log", &ConsoleLog, data);
  SetMethod(context, console, "info", &ConsoleInfo, data);
  SetMethod(context, console, "debug", &ConsoleLog, data);
  SetMethod(context, console, "warn", &ConsoleWarn, data);
  SetMethod(context, console, "error", &ConsoleError, data);
  global
      ->Set(context, v8::String::NewFromUtf8Literal(isolate, "console"),
            console)
      .Check();

  SetMethod(context, global, "setTimeout", &SetTimeout, data);
  SetMethod(context, global, "clearTimeout", &ClearTimeout, data);
  SetMethod(context, global, "queueMicrotask", &QueueMicrotask, data);
  SetMethod(context, global, "fetch", &Fetch, data);
  SetMethod(context, global, "addEventListener", &AddEventListener, data);
  SetMethod(context, global, "removeEventListener", &RemoveEventListener, data);
  InstallAudioContext(context, data);
  // Accessors rather than data properties, so assignments to onerror and onunhandledrejection go
  // to HandlerSetter and land in the window's listener list.
  for (const char* name : {"onerror", "onunhandledrejection"}) {
    global
        ->SetAccessor(context,
                      v8::String::NewFromUtf8(isolate, name).ToLocalChecked(),
                      &HandlerGetter, &HandlerSetter, data)
        .Check();
  }
}

}  // namespace cefsim
