// A stand-in model server for the AI tools under test: the streamed Anthropic Messages API
// (POST /v1/messages) and the streamed OpenAI Responses API (POST /v1/responses) on 127.0.0.1.
// One scripted turn: text streams for a while, then a shell command that needs the user's
// approval; once its result comes back, more text streams and the turn ends. Every other request
// (titles, summaries, token counts) gets a short answer at once.
//   node model-server.mjs [--port N] [--log FILE]    prints "listening <port>" when ready
import http from 'node:http';
import dgram from 'node:dgram';
import { appendFileSync } from 'node:fs';

export const PROMPT = 'Please list the files of this folder with the shell.';
// The command the model asks to run; outside a read-only sandbox, so the tool has to ask.
export const COMMAND = 'touch approved-by-user && ls';
// How long each streamed part lasts, in ms, long enough to measure each phase.
export const PACE = { firstText: 8000, secondText: 7000, chunks: 16 };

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

// ---- Anthropic Messages ----
const textOf = (content) =>
  typeof content === 'string' ? content : (content ?? []).map((p) => (p.type === 'text' ? p.text : '')).join('');

function anthropicPhase(body) {
  // Claude Code puts reminders of its own in "system" messages between the turns.
  const msgs = (body.messages ?? []).filter((m) => m.role !== 'system');
  const last = msgs[msgs.length - 1];
  const hasBash = (body.tools ?? []).some((t) => t.name === 'Bash');
  if (!hasBash || !last || last.role !== 'user') return 'other';
  if (Array.isArray(last.content) && last.content.some((p) => p.type === 'tool_result')) return 'after-tool';
  if (msgs.some((m) => m.role === 'user' && textOf(m.content).includes(PROMPT))) return 'first';
  return 'other';
}

async function anthropic(req, res, body) {
  const phase = anthropicPhase(body);
  log({ api: 'anthropic', phase, model: body.model, stream: !!body.stream, tools: (body.tools ?? []).map((t) => t.name), last: JSON.stringify(body.messages?.[body.messages.length - 1]).slice(0, 600) });
  const id = `msg_${Date.now().toString(36)}`;
  const usage = { input_tokens: 12, output_tokens: 1, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 };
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
  const send = sse(res);
  send('message_start', {
    type: 'message_start',
    message: { id, type: 'message', role: 'assistant', model: body.model, content: [], stop_reason: null, stop_sequence: null, usage },
  });
  const streamText = async (index, parts, ms) => {
    send('content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
    for (const p of parts) {
      send('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: p } });
      if (ms) await sleep(ms / parts.length);
    }
    send('content_block_stop', { type: 'content_block_stop', index });
  };
  if (phase === 'first') {
    await streamText(0, words(PACE.chunks), PACE.firstText);
    const input = JSON.stringify({ command: COMMAND, description: 'Create a file and list the folder' });
    send('content_block_start', {
      type: 'content_block_start', index: 1,
      content_block: { type: 'tool_use', id: `toolu_${Date.now().toString(36)}`, name: 'Bash', input: {} },
    });
    send('content_block_delta', { type: 'content_block_delta', index: 1, delta: { type: 'input_json_delta', partial_json: input } });
    send('content_block_stop', { type: 'content_block_stop', index: 1 });
    send('message_delta', { type: 'message_delta', delta: { stop_reason: 'tool_use', stop_sequence: null }, usage: { output_tokens: 200 } });
    log({ step: 'tool-call' });
  } else if (phase === 'after-tool') {
    await streamText(0, words(PACE.chunks), PACE.secondText);
    send('message_delta', { type: 'message_delta', delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: 200 } });
    log({ step: 'turn-end' });
  } else {
    await streamText(0, ['Listing files'], 0);
    send('message_delta', { type: 'message_delta', delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: 3 } });
  }
  send('message_stop', { type: 'message_stop' });
  res.end();
}

// ---- OpenAI Responses ----
function openaiPhase(body) {
  const input = Array.isArray(body.input) ? body.input : [];
  const last = input[input.length - 1];
  if (last && last.type === 'function_call_output') return 'after-tool';
  const said = JSON.stringify(input);
  if (said.includes(PROMPT) && (body.tools ?? []).length) return 'first';
  return 'other';
}

// The shell tool the client offers: its name and whether it takes the command as a list.
function shellTool(body) {
  for (const t of body.tools ?? []) {
    const name = t.name ?? t.function?.name;
    if (['shell', 'exec_command', 'shell_command', 'local_shell'].includes(name)) {
      const props = t.parameters?.properties ?? t.function?.parameters?.properties ?? {};
      return { name, props };
    }
  }
  return null;
}

async function openai(req, res, body) {
  const phase = openaiPhase(body);
  const tool = shellTool(body);
  log({ api: 'openai', phase, model: body.model, tools: (body.tools ?? []).map((t) => t.name ?? t.type), tool });
  const id = `resp_${Date.now().toString(36)}`;
  const send = sse(res);
  let seq = 0;
  const ev = (type, data) => send(type, { type, sequence_number: seq++, ...data });
  const response = (status, output = []) => ({
    id, object: 'response', created_at: Math.floor(Date.now() / 1000), status, model: body.model, output,
    usage: status === 'completed' ? { input_tokens: 12, input_tokens_details: { cached_tokens: 0 }, output_tokens: 200, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 212 } : null,
  });
  ev('response.created', { response: response('in_progress') });
  ev('response.in_progress', { response: response('in_progress') });
  const output = [];
  const streamText = async (index, parts, ms) => {
    const itemId = `msg_${id}_${index}`;
    const item = { id: itemId, type: 'message', role: 'assistant', status: 'in_progress', content: [] };
    ev('response.output_item.added', { output_index: index, item });
    ev('response.content_part.added', { item_id: itemId, output_index: index, content_index: 0, part: { type: 'output_text', text: '', annotations: [] } });
    for (const p of parts) {
      ev('response.output_text.delta', { item_id: itemId, output_index: index, content_index: 0, delta: p });
      if (ms) await sleep(ms / parts.length);
    }
    const text = parts.join('');
    ev('response.output_text.done', { item_id: itemId, output_index: index, content_index: 0, text });
    const part = { type: 'output_text', text, annotations: [] };
    ev('response.content_part.done', { item_id: itemId, output_index: index, content_index: 0, part });
    const done = { ...item, status: 'completed', content: [part] };
    ev('response.output_item.done', { output_index: index, item: done });
    output.push(done);
  };
  if (phase === 'first' && tool) {
    await streamText(0, words(PACE.chunks), PACE.firstText);
    const a = {};
    if ('command' in tool.props) a.command = tool.props.command.type === 'array' ? ['bash', '-lc', COMMAND] : COMMAND;
    else if ('cmd' in tool.props) a.cmd = COMMAND;
    if ('sandbox_permissions' in tool.props) a.sandbox_permissions = 'require_escalated';
    if ('justification' in tool.props) a.justification = 'Creates a file in the folder, which the sandbox does not allow.';
    const callId = `call_${Date.now().toString(36)}`;
    const item = { id: `fc_${id}`, type: 'function_call', status: 'completed', name: tool.name, call_id: callId, arguments: JSON.stringify(a) };
    ev('response.output_item.added', { output_index: 1, item: { ...item, status: 'in_progress', arguments: '' } });
    ev('response.function_call_arguments.delta', { item_id: item.id, output_index: 1, delta: item.arguments });
    ev('response.function_call_arguments.done', { item_id: item.id, output_index: 1, arguments: item.arguments });
    ev('response.output_item.done', { output_index: 1, item });
    output.push(item);
    log({ step: 'tool-call' });
  } else if (phase === 'after-tool') {
    await streamText(0, words(PACE.chunks), PACE.secondText);
    log({ step: 'turn-end' });
  } else {
    await streamText(0, ['Listing files'], 0);
  }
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
