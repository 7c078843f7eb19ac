// The page-side bridge as the shell injects it (same contract), except that
// requests leave through a test binding instead of WebKit's message handler.
// Answers and frames come back as JSON text through __answer, __frame and
// __end, exactly as the shell delivers them.
(() => {
  let nextCall = 1;
  let nextChannel = 1;
  const pending = new Map();
  const channels = new Map();
  window.__ZOQ_IPC__ = {
    invoke(cmd, args) {
      const id = nextCall++;
      return new Promise((resolve, reject) => {
        let text;
        try {
          text = JSON.stringify({ id, cmd, args });
        } catch (failure) {
          reject(String(failure));
          return;
        }
        pending.set(id, { resolve, reject });
        window.__zoqPost(text);
      });
    },
    channel(onMessage, onEnd) {
      const id = nextChannel++;
      channels.set(id, { onMessage, onEnd });
      return { id, toJSON: () => ({ __zoq_channel: id }), release: () => channels.delete(id) };
    },
    __answer(id, ok, payload) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      const value = JSON.parse(payload);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    __frame(channelId, index, payload) {
      channels.get(channelId)?.onMessage(JSON.parse(payload), index);
    },
    __end(channelId, index) {
      channels.get(channelId)?.onEnd?.(index);
    },
  };
})();
