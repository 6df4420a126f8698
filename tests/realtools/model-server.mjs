// A stand-in model server for the AI tools under test: the streamed Anthropic Messages API
// (POST /v1/messages) and the streamed OpenAI Responses API (POST /v1/responses) on 127.0.0.1.
// The prompt picks the script of the turn (SCRIPTS): the ordinary one streams text for a while,
// then asks for a shell command that needs the user's approval; once its result comes back, more
// text streams and the turn ends. Others run a long command, stay silent before answering, stream
// an answer long enough to interrupt, or refuse the request with an HTTP error. Every other
// request (titles, summaries, token counts) gets a short answer at once.
//   node model-server.mjs [--port N] [--log FILE]    prints "listening <port>" when ready
import http from 'node:http';
import dgram from 'node:dgram';
import { appendFileSync } from 'node:fs';

export const PROMPT = 'Please list the files of this folder with the shell.';
// The command the model asks to run; outside a read-only sandbox, so the tool has to ask.
export const COMMAND = 'touch approved-by-user && ls';
// How long each streamed part lasts, in ms, long enough to measure each phase.
export const PACE = { firstText: 8000, secondText: 7000, chunks: 16 };
// A command of about 150 s that prints now and then, as a build or a test suite does.
export const LONG_COMMAND = 'touch approved-by-user; for i in $(seq 1 15); do echo "step $i of 15"; sleep 10; done';
export const ERROR_TEXT = 'The stand-in refuses this request.';

// What the model does for each prompt. command: asks for it, then streams `after` ms of text;
// silentMs: says nothing at all for that long first; text: ms of streamed text; status: answers
// with that HTTP error after `after` ms instead; spaced: the call's arguments with a space after
// each ":" and ",".
export const SCRIPTS = {
  turn: { prompt: PROMPT, text: PACE.firstText, command: COMMAND, after: PACE.secondText },
  // Models space the JSON of a call's arguments as they like: this one as `{"cmd": "…", …}`.
  long: { prompt: 'Please run the long check of this folder with the shell.', text: PACE.firstText, command: LONG_COMMAND, after: 4000, spaced: true },
  silent: { prompt: 'Please think hard about this folder before you answer.', silentMs: 90000, text: 8000 },
  stream: { prompt: 'Please explain this folder at great length.', text: 40000 },
  interrupt: { prompt: 'Please tell me everything you know about this folder.', text: 180000 },
  refused: { prompt: 'Please summarise this folder in one line.', status: 400, after: 5000 },
  unauthorised: { prompt: 'Please name the biggest file of this folder.', status: 401, after: 0 },
};
const scriptOf = (said) => Object.values(SCRIPTS).find((sc) => said.includes(sc.prompt)) ?? null;

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
};
const logFile = opt('--log', null);
const log = (what) => {
  if (logFile) appendFileSync(logFile, `${JSON.stringify({ t: Date.now(), ...what })}\n`);
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const words = (n) =>
  Array.from({ length: n }, (_, i) => `Part ${i + 1} of the answer, streamed slowly so that its phase can be measured. `);

function sse(res) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
  return (event, data) => res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
}

// ---- both APIs ----

// Waits `ms`, or less once the client has gone (Esc closes the stream).
const pause = (res, ms) => (res.destroyed ? Promise.resolve() : new Promise((r) => { const t = setTimeout(r, ms); res.once('close', () => (clearTimeout(t), r())); }));

async function refuse(res, script, body) {
  await pause(res, script.after);
  log({ step: 'refused', script: script.prompt });
  res.writeHead(script.status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}

// ---- Anthropic Messages ----
const textOf = (content) =>
  typeof content === 'string' ? content : (content ?? []).map((p) => (p.type === 'text' ? p.text : '')).join('');

function anthropicPhase(body) {
  // Claude Code puts reminders of its own in "system" messages between the turns.
  const msgs = (body.messages ?? []).filter((m) => m.role !== 'system');
  const last = msgs[msgs.length - 1];
  const hasBash = (body.tools ?? []).some((t) => t.name === 'Bash');
  const script = scriptOf(msgs.filter((m) => m.role === 'user').map((m) => textOf(m.content)).join('\n'));
  if (!hasBash || !last || last.role !== 'user' || !script) return { phase: 'other', script };
  if (Array.isArray(last.content) && last.content.some((p) => p.type === 'tool_result')) return { phase: 'after-tool', script };
  return { phase: 'first', script };
}

async function anthropic(req, res, body) {
  const { phase, script } = anthropicPhase(body);
  log({ api: 'anthropic', phase, script: script?.prompt, model: body.model, stream: !!body.stream, tools: (body.tools ?? []).map((t) => t.name), last: JSON.stringify(body.messages?.[body.messages.length - 1]).slice(0, 600) });
  const id = `msg_${Date.now().toString(36)}`;
  const usage = { input_tokens: 12, output_tokens: 1, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 };
  if (phase === 'first' && script.status) {
    const type = script.status === 401 ? 'authentication_error' : 'invalid_request_error';
    return refuse(res, script, { type: 'error', error: { type, message: ERROR_TEXT } });
  }
  if (!body.stream) {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(
      JSON.stringify({
        id, type: 'message', role: 'assistant', model: body.model, stop_reason: 'end_turn', stop_sequence: null,
        content: [{ type: 'text', text: 'Listing files' }], usage,
      }),
    );
    return;
  }
  if (phase === 'first' && script.silentMs) {
    log({ step: 'silent', script: script.prompt });
    await pause(res, script.silentMs);
  }
  const send = sse(res);
  send('message_start', {
    type: 'message_start',
    message: { id, type: 'message', role: 'assistant', model: body.model, content: [], stop_reason: null, stop_sequence: null, usage },
  });
  const streamText = async (index, ms) => {
    const parts = words(Math.max(PACE.chunks, Math.round(ms / 500)));
    send('content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
    for (const p of parts) {
      if (res.destroyed) return;
      send('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: p } });
      if (ms) await pause(res, ms / parts.length);
    }
    send('content_block_stop', { type: 'content_block_stop', index });
  };
  let stop = 'end_turn';
  if (phase === 'first') {
    await streamText(0, script.text ?? 0);
    if (script.command) {
      // A long command needs more than the Bash tool's own two-minute limit.
      const input = JSON.stringify({ command: script.command, description: 'Run a command in the folder', timeout: 600000 });
      send('content_block_start', {
        type: 'content_block_start', index: 1,
        content_block: { type: 'tool_use', id: `toolu_${Date.now().toString(36)}`, name: 'Bash', input: {} },
      });
      send('content_block_delta', { type: 'content_block_delta', index: 1, delta: { type: 'input_json_delta', partial_json: input } });
      send('content_block_stop', { type: 'content_block_stop', index: 1 });
      stop = 'tool_use';
      log({ step: 'tool-call', script: script.prompt });
    } else if (!res.destroyed) log({ step: 'turn-end', script: script.prompt });
  } else if (phase === 'after-tool') {
    await streamText(0, script.after ?? PACE.secondText);
    if (!res.destroyed) log({ step: 'turn-end', script: script.prompt });
  } else {
    send('content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } });
    send('content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'Listing files' } });
    send('content_block_stop', { type: 'content_block_stop', index: 0 });
  }
  if (res.destroyed) return log({ step: 'client-gone' });
  send('message_delta', { type: 'message_delta', delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 200 } });
  send('message_stop', { type: 'message_stop' });
  res.end();
}

// ---- OpenAI Responses ----
const SHELLS = ['shell', 'exec_command', 'shell_command', 'local_shell'];

function openaiPhase(body) {
  const input = Array.isArray(body.input) ? body.input : [];
  const script = scriptOf(input.filter((i) => i.role === 'user').map((i) => JSON.stringify(i.content)).join('\n'));
  // Titles and summaries quote the prompt too, but offer no shell.
  if (!script || !toolOf(body, SHELLS)) return { phase: 'other', script };
  // Codex CLI adds notes of its own ("<command_sessions>running N</command_sessions>") after a
  // call's output.
  const last = input.filter((i) => !(i.type === 'message' && (i.role === 'developer' || i.role === 'system'))).at(-1);
  if (last && last.type === 'function_call_output') {
    // A command still running after the tool's wait comes back as a session to poll.
    const running = JSON.stringify(last.output ?? '').match(/Process running with session ID (\d+)/);
    return { phase: running ? 'poll' : 'after-tool', script, session: running ? Number(running[1]) : null };
  }
  return { phase: 'first', script };
}

// The tool the client offers under one of `names`: its name and its parameters.
function toolOf(body, names) {
  for (const t of body.tools ?? []) {
    const name = t.name ?? t.function?.name;
    if (names.includes(name)) {
      const props = t.parameters?.properties ?? t.function?.parameters?.properties ?? {};
      return { name, props };
    }
  }
  return null;
}

async function openai(req, res, body) {
  const { phase, script, session } = openaiPhase(body);
  const tool = toolOf(body, SHELLS);
  const poll = toolOf(body, ['write_stdin']);
  log({ api: 'openai', phase, script: script?.prompt, model: body.model, tools: (body.tools ?? []).map((t) => t.name ?? t.type), tool, poll, last: JSON.stringify((body.input ?? []).at?.(-1) ?? null).slice(0, 600) });
  if (phase === 'first' && script.status) {
    return refuse(res, script, { error: { message: ERROR_TEXT, type: 'invalid_request_error', param: null, code: null } });
  }
  if (phase === 'first' && script.silentMs) {
    log({ step: 'silent', script: script.prompt });
    await pause(res, script.silentMs);
  }
  const id = `resp_${Date.now().toString(36)}`;
  const send = sse(res);
  let seq = 0;
  const ev = (type, data) => !res.destroyed && send(type, { type, sequence_number: seq++, ...data });
  const response = (status, output = []) => ({
    id, object: 'response', created_at: Math.floor(Date.now() / 1000), status, model: body.model, output,
    usage: status === 'completed' ? { input_tokens: 12, input_tokens_details: { cached_tokens: 0 }, output_tokens: 200, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 212 } : null,
  });
  ev('response.created', { response: response('in_progress') });
  ev('response.in_progress', { response: response('in_progress') });
  const output = [];
  const streamText = async (index, ms, parts = words(Math.max(PACE.chunks, Math.round(ms / 500)))) => {
    const itemId = `msg_${id}_${index}`;
    const item = { id: itemId, type: 'message', role: 'assistant', status: 'in_progress', content: [] };
    ev('response.output_item.added', { output_index: index, item });
    ev('response.content_part.added', { item_id: itemId, output_index: index, content_index: 0, part: { type: 'output_text', text: '', annotations: [] } });
    for (const p of parts) {
      if (res.destroyed) return;
      ev('response.output_text.delta', { item_id: itemId, output_index: index, content_index: 0, delta: p });
      if (ms) await pause(res, ms / parts.length);
    }
    const text = parts.join('');
    ev('response.output_text.done', { item_id: itemId, output_index: index, content_index: 0, text });
    const part = { type: 'output_text', text, annotations: [] };
    ev('response.content_part.done', { item_id: itemId, output_index: index, content_index: 0, part });
    const done = { ...item, status: 'completed', content: [part] };
    ev('response.output_item.done', { output_index: index, item: done });
    output.push(done);
  };
  const call = (index, name, args, spaced = false) => {
    const text = spaced ? `{${Object.entries(args).map(([k, v]) => `${JSON.stringify(k)}: ${JSON.stringify(v)}`).join(', ')}}` : JSON.stringify(args);
    const item = { id: `fc_${id}_${index}`, type: 'function_call', status: 'completed', name, call_id: `call_${id}_${index}`, arguments: text };
    ev('response.output_item.added', { output_index: index, item: { ...item, status: 'in_progress', arguments: '' } });
    ev('response.function_call_arguments.delta', { item_id: item.id, output_index: index, delta: item.arguments });
    ev('response.function_call_arguments.done', { item_id: item.id, output_index: index, arguments: item.arguments });
    ev('response.output_item.done', { output_index: index, item });
    output.push(item);
  };
  if (phase === 'first' && tool) {
    await streamText(0, script.text ?? 0);
    if (script.command) {
      const a = {};
      if ('command' in tool.props) a.command = tool.props.command.type === 'array' ? ['bash', '-lc', script.command] : script.command;
      else if ('cmd' in tool.props) a.cmd = script.command;
      if ('sandbox_permissions' in tool.props) a.sandbox_permissions = 'require_escalated';
      if ('justification' in tool.props) a.justification = 'Creates a file in the folder, which the sandbox does not allow.';
      call(1, tool.name, a, script.spaced);
      log({ step: 'tool-call', script: script.prompt });
    } else if (!res.destroyed) log({ step: 'turn-end', script: script.prompt });
  } else if (phase === 'poll' && poll) {
    // Waits for more output of the running command, as a model does.
    const a = { session_id: session };
    if ('chars' in poll.props) a.chars = '';
    if ('yield_time_ms' in poll.props) a.yield_time_ms = 300000;
    call(0, poll.name, a);
    log({ step: 'poll', session });
  } else if (phase === 'after-tool') {
    await streamText(0, script.after ?? PACE.secondText);
    if (!res.destroyed) log({ step: 'turn-end', script: script.prompt });
  } else {
    await streamText(0, 0, ['Listing files']);
  }
  if (res.destroyed) return log({ step: 'client-gone' });
  ev('response.completed', { response: response('completed', output) });
  res.end();
}

const server = http.createServer((req, res) => {
  let data = '';
  req.on('data', (c) => (data += c));
  req.on('end', async () => {
    const url = req.url.split('?')[0];
    let body = {};
    try {
      body = data ? JSON.parse(data) : {};
    } catch {}
    try {
      if (req.method === 'POST' && url.endsWith('/messages/count_tokens')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ input_tokens: 12 }));
      } else if (req.method === 'POST' && url.endsWith('/messages')) await anthropic(req, res, body);
      else if (req.method === 'POST' && url.endsWith('/responses')) await openai(req, res, body);
      else if (url.endsWith('/models')) {
        log({ api: 'models', url });
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: [], models: [] }));
      } else {
        log({ api: 'unknown', method: req.method, url });
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"error":{"type":"not_found","message":"not found"}}');
      }
    } catch (e) {
      log({ api: 'error', message: String(e) });
      res.destroy();
    }
  });
});

// With --dns, a name server on 127.0.0.1:53 that knows no name: inside a namespace without a way
// out, every look-up then fails at once, as on a machine that is offline, instead of waiting for
// a name server that cannot be reached.
function nameServer() {
  const udp = dgram.createSocket('udp4');
  udp.on('message', (q, peer) => {
    if (q.length < 12) return;
    const a = Buffer.from(q);
    a[2] = 0x80 | (q[2] & 0x01); // a response, recursion desired as asked
    a[3] = 0x83; // recursion available, NXDOMAIN
    a.writeUInt16BE(0, 6);
    a.writeUInt16BE(0, 8);
    a.writeUInt16BE(0, 10);
    udp.send(a, peer.port, peer.address);
  });
  return new Promise((resolve) => udp.bind(53, '127.0.0.1', resolve));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  if (args.includes('--dns')) await nameServer();
  server.listen(Number(opt('--port', 0)), '127.0.0.1', () => console.log(`listening ${server.address().port}`));
}
