import { describe, expect, it } from 'vitest';
import { classifyLoginError, errorCard, reasonForCode } from './signin';

describe('classifyLoginError', () => {
  it.each([
    ['OAuth timeout: no callback received within 180 seconds', 'oauth_timeout'],
    ['timed out reading the OAuth callback request', 'loopback_failed'],
    ['FAILED TO OPEN BROWSER: no handler', 'browser_open_failed'],
    ['Failed To Open Browser', 'browser_open_failed'],
    ['accept failed: too many files', 'loopback_failed'],
    ['no code in callback', 'loopback_failed'],
    ['the user cancelled', 'oauth_cancelled'],
    ['connection closed by peer', 'oauth_cancelled'],
    ['exchange returned 500 Internal Server Error: ', 'exchange_failed'],
    ['invalid token', 'exchange_failed'],
    ['dns error: no such host', 'network_error'],
    ['request timed out', 'network_error'],
    ['something odd', 'unknown'],
    ['', 'unknown'],
  ])('%j → %s', (text, code) => {
    expect(classifyLoginError(text)).toBe(code);
  });

  it('classifies a non-string error by its text', () => {
    expect(classifyLoginError(new Error('Network unreachable'))).toBe('network_error');
    expect(classifyLoginError({ message: 'connect refused' })).toBe('network_error');
  });
});

describe('reasons and cards', () => {
  it.each([
    ['oauth_cancelled', 'cancelled', 'Sign-in was cancelled'],
    ['oauth_timeout', 'timeout', 'Sign-in timed out'],
    ['browser_open_failed', 'local', 'We couldn’t finish sign-in on this PC'],
    ['loopback_failed', 'local', 'We couldn’t finish sign-in on this PC'],
    ['network_error', 'network', 'We couldn’t reach Twitch'],
    ['exchange_failed', 'exchange', 'Twitch said yes, we fumbled it'],
    ['unknown', 'exchange', 'Twitch said yes, we fumbled it'],
  ] as const)('%s → %s, card %j', (code, reason, title) => {
    expect(reasonForCode(code)).toBe(reason);
    expect(errorCard(reason).title).toBe(title);
  });

  it('shows the hand-shake card for an empty or unknown reason', () => {
    expect(errorCard('')).toEqual(errorCard('exchange'));
    expect(errorCard('constructor')).toEqual(errorCard('exchange'));
  });
});
