// A small stand-in of the hosted sign-in service's HTTP interface, on a local port: password
// accounts that start unconfirmed, sessions with JWT-shaped access tokens, and hooks to confirm
// an address, force an answer and count requests.
import { createHmac, randomUUID } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export const TEST_PUBLIC_KEY = 'test-public-key';

interface Account {
  id: string;
  email: string;
  password: string;
  confirmed: boolean;
}

export interface Forced {
  status: number;
  body: Record<string, unknown>;
}

export interface AuthService {
  url: string;
  // Requests by endpoint, e.g. "POST /token?grant_type=password".
  requests: string[];
  count(endpoint: string): number;
  signups: { email: string; redirectTo: string | null }[];
  resends: { email: string; type: string }[];
  addAccount(email: string, password: string, confirmed?: boolean): Account;
  confirm(email: string): void;
  // Answers every request of an endpoint with this, until cleared with null.
  force(endpoint: string, answer: Forced | null): void;
  // A session the service would hand out for this account, for callback links.
  issueSession(email: string): { access_token: string; refresh_token: string };
  autoConfirm: boolean;
  close(): Promise<void>;
}

const b64 = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');

function accessToken(account: Account, expiresAt: number): string {
  const head = b64({ alg: 'HS256', typ: 'JWT' });
  const body = b64({ sub: account.id, email: account.email, role: 'authenticated', aud: 'authenticated', exp: expiresAt });
  const signature = createHmac('sha256', 'stand-in').update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${signature}`;
}

function userRecord(account: Account) {
  return {
    id: account.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: account.email,
    email_confirmed_at: account.confirmed ? new Date().toISOString() : null,
    app_metadata: { provider: 'email' },
    user_metadata: {},
    created_at: new Date().toISOString(),
  };
}

async function readBody(req: IncomingMessage): Promise<Record<string, unknown>> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  const text = Buffer.concat(chunks).toString('utf8');
  return text ? (JSON.parse(text) as Record<string, unknown>) : {};
}

export async function startAuthService(): Promise<AuthService> {
  const accounts = new Map<string, Account>();
  const accessTokens = new Map<string, Account>();
  const refreshTokens = new Map<string, Account>();
  const forced = new Map<string, Forced>();

  function session(account: Account) {
    const expiresIn = 3600;
    const expiresAt = Math.floor(Date.now() / 1000) + expiresIn;
    const access_token = accessToken(account, expiresAt);
    const refresh_token = randomUUID().replaceAll('-', '');
    accessTokens.set(access_token, account);
    refreshTokens.set(refresh_token, account);
    return { access_token, refresh_token, token_type: 'bearer', expires_in: expiresIn, expires_at: expiresAt, user: userRecord(account) };
  }

  const service: AuthService = {
    url: '',
    requests: [],
    count: (endpoint) => service.requests.filter((r) => r === endpoint).length,
    signups: [],
    resends: [],
    autoConfirm: false,
    addAccount(email, password, confirmed = true) {
      const account = { id: randomUUID(), email, password, confirmed };
      accounts.set(email, account);
      return account;
    },
    confirm(email) {
      const account = accounts.get(email);
      if (account) account.confirmed = true;
    },
    force(endpoint, answer) {
      if (answer) forced.set(endpoint, answer);
      else forced.delete(endpoint);
    },
    issueSession(email) {
      const account = accounts.get(email);
      if (!account) throw new Error(`no account ${email}`);
      const { access_token, refresh_token } = session(account);
      return { access_token, refresh_token };
    },
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };

  function send(res: ServerResponse, status: number, body?: unknown): void {
    res.writeHead(status, {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'apikey, authorization, content-type, x-client-info, x-supabase-api-version',
      'Access-Control-Allow-Methods': 'GET, POST, PUT, OPTIONS',
      ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
    });
    res.end(body === undefined ? undefined : JSON.stringify(body));
  }

  const fail = (res: ServerResponse, status: number, code: string, message: string) =>
    send(res, status, { code: status, error_code: code, msg: message });

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    if (req.method === 'OPTIONS') return send(res, 200, {});
    const url = new URL(req.url ?? '/', 'http://stand-in');
    const path = url.pathname.replace(/^\/auth\/v1/, '');
    const grant = url.searchParams.get('grant_type');
    const endpoint = `${req.method} ${path}${grant ? `?grant_type=${grant}` : ''}`;
    service.requests.push(endpoint);
    if (req.headers.apikey !== TEST_PUBLIC_KEY) return fail(res, 401, 'no_api_key', 'Invalid API key');
    const answer = forced.get(endpoint);
    if (answer) return send(res, answer.status, answer.body);
    const body = await readBody(req);
    const bearer = (req.headers.authorization ?? '').replace(/^Bearer /, '');

    switch (endpoint) {
      case 'POST /token?grant_type=password': {
        const account = accounts.get(String(body.email));
        if (!account || account.password !== body.password) return fail(res, 400, 'invalid_credentials', 'Invalid login credentials');
        if (!account.confirmed) return fail(res, 400, 'email_not_confirmed', 'Email not confirmed');
        return send(res, 200, session(account));
      }
      case 'POST /token?grant_type=refresh_token': {
        const account = refreshTokens.get(String(body.refresh_token));
        if (!account) return fail(res, 400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
        refreshTokens.delete(String(body.refresh_token));
        return send(res, 200, session(account));
      }
      case 'POST /signup': {
        const email = String(body.email);
        const password = String(body.password);
        if (password.length < 6) return fail(res, 422, 'weak_password', 'Password should be at least 6 characters.');
        service.signups.push({ email, redirectTo: url.searchParams.get('redirect_to') });
        const account = accounts.get(email) ?? service.addAccount(email, password, service.autoConfirm);
        return send(res, 200, account.confirmed ? session(account) : userRecord(account));
      }
      case 'POST /resend':
        service.resends.push({ email: String(body.email), type: String(body.type) });
        return send(res, 200, {});
      case 'GET /user': {
        const account = accessTokens.get(bearer);
        if (!account) return fail(res, 403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature');
        return send(res, 200, userRecord(account));
      }
      case 'POST /logout':
        accessTokens.delete(bearer);
        return send(res, 204);
      default:
        return fail(res, 404, 'not_found', `no ${endpoint}`);
    }
  }

  const server: Server = createServer((req, res) => {
    handle(req, res).catch((e: unknown) => fail(res, 500, 'unexpected', String(e)));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return service;
}
