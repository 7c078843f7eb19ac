// The script the bridge injects into the application's page at document
// start (top frame only): window.__ZOQ_IPC__ with invoke, channel and the
// three receivers the back end calls with data arguments.
//
// Channels buffer frames that arrive out of order and deliver them in index
// order, then run `onend` once every frame up to the end marker has been
// delivered. The object is frozen so page code cannot swap the receivers.
#pragma once

namespace zoq::desktop::bridge {

inline constexpr const char* kIpcScript = R"JS((function () {
  'use strict';
  if (window.__ZOQ_IPC__) return;
  const pending = new Map();
  const channels = new Map();
  let nextId = 1;
  function post(text) { window.webkit.messageHandlers.zoq.postMessage(text); }
  function flush(ch) {
    while (ch.buffer.has(ch.next)) {
      const payload = ch.buffer.get(ch.next);
      ch.buffer.delete(ch.next);
      ch.next += 1;
      try { if (ch.onmessage) ch.onmessage(payload); } catch (e) { console.error(e); }
    }
    if (ch.end !== null && ch.next >= ch.end) {
      channels.delete(ch.id);
      try { if (ch.onend) ch.onend(); } catch (e) { console.error(e); }
    }
  }
  class Channel {
    constructor(onMessage) {
      this.id = nextId++;
      this.onmessage = onMessage;
      this.onend = null;
      this.next = 0;
      this.end = null;
      this.buffer = new Map();
      channels.set(this.id, this);
    }
    toJSON() { return { __zoq_channel: this.id }; }
  }
  const ipc = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          post(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    channel(onMessage) { return new Channel(onMessage); },
    __answer(id, ok, payload) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      let value;
      try { value = JSON.parse(payload); } catch (e) { value = payload; }
      if (ok) call.resolve(value); else call.reject(value);
    },
    __frame(channelId, index, payload) {
      const ch = channels.get(channelId);
      if (!ch || index < ch.next) return;
      ch.buffer.set(index, JSON.parse(payload));
      flush(ch);
    },
    __end(channelId, index) {
      const ch = channels.get(channelId);
      if (!ch) return;
      ch.end = index;
      flush(ch);
    },
  };
  Object.freeze(ipc);
  Object.defineProperty(window, '__ZOQ_IPC__', { value: ipc, writable: false, configurable: false });
})();)JS";

}  // namespace zoq::desktop::bridge
