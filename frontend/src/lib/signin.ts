// Turning a failed sign-in's error text into an analytics code and the card the user sees.

export type LoginErrorCode =
  | 'oauth_timeout'
  | 'browser_open_failed'
  | 'loopback_failed'
  | 'oauth_cancelled'
  | 'exchange_failed'
  | 'network_error'
  | 'unknown';

export type ErrReason = 'cancelled' | 'network' | 'timeout' | 'local' | 'exchange' | '';

// Tried in order; the first rule with a matching substring wins.
const RULES: [string[], LoginErrorCode][] = [
  [['oauth timeout', 'no callback received'], 'oauth_timeout'],
  [['failed to open browser'], 'browser_open_failed'],
  [
    [
      'loopback',
      'accept failed',
      'failed to read request',
      'no code in callback',
      'failed to write http response',
      'oauth callback request',
      'failed to read local addr',
    ],
    'loopback_failed',
  ],
  [['cancel', 'close', 'abort'], 'oauth_cancelled'],
  [['exchange', 'token', 'auth'], 'exchange_failed'],
  [['network', 'connect', 'timeout', 'dns', 'timed out'], 'network_error'],
];

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

export function classifyLoginError(err: unknown): LoginErrorCode {
  const text = errorText(err).toLowerCase();
  for (const [needles, code] of RULES) {
    if (needles.some((n) => text.includes(n))) return code;
  }
  return 'unknown';
}

export function reasonForCode(code: LoginErrorCode): ErrReason {
  switch (code) {
    case 'oauth_cancelled':
      return 'cancelled';
    case 'oauth_timeout':
      return 'timeout';
    case 'browser_open_failed':
    case 'loopback_failed':
      return 'local';
    case 'network_error':
      return 'network';
    default:
      return 'exchange';
  }
}

export interface ErrorCard {
  title: string;
  body: string;
}

const CARDS: Record<Exclude<ErrReason, ''>, ErrorCard> = {
  cancelled: {
    title: 'Sign-in was cancelled',
    body: 'The Twitch window closed before you finished. No harm done — start again whenever you’re ready.',
  },
  network: {
    title: 'We couldn’t reach Twitch',
    body: 'Check your internet connection and try again. Your settings are all still here.',
  },
  timeout: {
    title: 'Sign-in timed out',
    body: 'Twitch didn’t hear back within 3 minutes. Start again whenever you’re ready.',
  },
  local: {
    title: 'We couldn’t finish sign-in on this PC',
    body: 'Something on this computer blocked the sign-in. Try again — if it keeps happening, open a ticket and we’ll help.',
  },
  exchange: {
    title: 'Twitch said yes, we fumbled it',
    body: 'Approval came through but the handshake failed. Try again — if it keeps happening, open a ticket and we’ll take a look.',
  },
};

/** The error card for a reason; anything unknown gets the hand-shake card. */
export function errorCard(reason: string): ErrorCard {
  return Object.hasOwn(CARDS, reason) ? CARDS[reason as keyof typeof CARDS] : CARDS.exchange;
}
