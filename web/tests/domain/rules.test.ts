import { describe, expect, it } from 'vitest';
import { summaryFixture } from '../summaryFixture';
import { conditionHolds, isSameFolder, ruleFromRow, ruleMatches, ruleProblem, type Rule, type RuleCondition } from '../../src/domain/rules';
import type { RuleRow } from '../../src/db/rules';
import type { MessageSummary } from '../../src/types/ipc';

const mail = (over: Partial<MessageSummary> = {}): MessageSummary => summaryFixture(1, {
  subject: 'Invoice 42',
  from: 'Alice <alice@example.com>',
  to: ['me@example.com', 'Team <team@example.com>'],
  date: 0,
  ...over,
});

describe('conditions', () => {
  it.each<[string, RuleCondition, Partial<MessageSummary>, boolean]>([
    ['contains ignores case', { field: 'from', op: 'contains', value: 'ALICE' }, {}, true],
    ['equals needs the whole sender text', { field: 'from', op: 'equals', value: 'alice@example.com' }, {}, false],
    ['equals the whole text in lower case', { field: 'from', op: 'equals', value: 'Alice <ALICE@example.com>' }, {}, true],
    ['to joins the entries', { field: 'to', op: 'contains', value: 'com, team' }, {}, true],
    ['regex ignores case', { field: 'subject', op: 'regex', value: '^invoice \\d+' }, {}, true],
    ['an unbalanced regex never holds', { field: 'subject', op: 'regex', value: '(invoice' }, {}, false],
    ['regex sees only the first 2,000 characters', { field: 'subject', op: 'regex', value: 'tail$' }, { subject: `${'x'.repeat(2000)}tail` }, false],
    // With backtracking this pair would run for hours; the linear engine answers at once.
    ['a catastrophic pattern on a hostile subject', { field: 'subject', op: 'regex', value: '^(\\w+\\s?)+$' }, { subject: `${'a'.repeat(1999)}!${'b'.repeat(8000)}` }, false],
    ['the same pattern on a subject it fits', { field: 'subject', op: 'regex', value: '^(\\w+\\s?)+$' }, { subject: 'Invoice 42 Paid' }, true],
    ['a backreference never holds', { field: 'subject', op: 'regex', value: '(4)\\1?' }, {}, false],
    ['is on text needs the typed value exactly', { field: 'subject', op: 'is', value: 'Invoice 42' }, {}, false],
    ['is on text in lower case', { field: 'subject', op: 'is', value: 'invoice 42' }, {}, true],
    ['isBulk is "true"', { field: 'isBulk', op: 'is', value: 'true' }, { isBulk: true }, true],
    ['isBulk is "false" matches the rest', { field: 'isBulk', op: 'is', value: 'false' }, { isBulk: false }, true],
    ['isBulk is any other text means false', { field: 'isBulk', op: 'is', value: 'yes' }, { isBulk: true }, false],
    ['hasAttachment from a server summary', { field: 'hasAttachment', op: 'is', value: 'true' }, {}, false],
    ['a missing subject reads empty', { field: 'subject', op: 'equals', value: '' }, { subject: null }, true],
    ['an unknown field', { field: 'cc', op: 'contains', value: '' }, {}, false],
    ['an unknown op', { field: 'from', op: 'startsWith', value: 'a' }, {}, false],
    ['contains on a bool field', { field: 'isBulk', op: 'contains', value: 'true' }, { isBulk: true }, false],
  ])('%s', (_name, condition, over, holds) => {
    expect(conditionHolds(mail(over), condition)).toBe(holds);
  });
});

describe('rules', () => {
  const rule = (over: Partial<Rule>): Rule => ({
    id: 1,
    accountId: null,
    name: 'r',
    enabled: true,
    sortOrder: 0,
    conditions: [{ field: 'from', op: 'contains', value: 'alice' }],
    actions: [{ type: 'mark_read' }],
    ...over,
  });
  it.each<[string, Partial<Rule>, boolean]>([
    ['all conditions hold', { conditions: [{ field: 'from', op: 'contains', value: 'alice' }, { field: 'subject', op: 'contains', value: '42' }] }, true],
    ['one fails', { conditions: [{ field: 'from', op: 'contains', value: 'alice' }, { field: 'subject', op: 'contains', value: '43' }] }, false],
    ['disabled', { enabled: false }, false],
    ['no conditions', { conditions: [] }, false],
  ])('%s', (_name, over, matches) => {
    expect(ruleMatches(mail(), rule(over))).toBe(matches);
  });

  it('reads unreadable JSON as empty lists', () => {
    const row = { id: 3, account_id: 2, name: 'x', enabled: 1, sort_order: 0, conditions_json: '{', actions_json: '{"a":1}' } as RuleRow;
    expect(ruleFromRow(row)).toMatchObject({ id: 3, accountId: 2, enabled: true, conditions: [], actions: [] });
  });

  it.each<[string, string, boolean]>([
    ['INBOX', 'inbox', true],
    ['Inbox', 'INBOX', true],
    ['INBOX.Receipts', 'INBOX', false],
    ['Work', 'work', false],
    ['Trash', 'Trash', true],
  ])('moving to %s from %s is a self-move: %s', (dest, from, same) => {
    expect(isSameFolder(dest, from)).toBe(same);
  });
});

describe('saving a rule', () => {
  const base = { id: null, accountId: null, name: 'Receipts', enabled: true, conditions: [{ field: 'from', op: 'contains', value: '' }], actions: [{ type: 'mark_read' }] };
  it.each<[string, object, string | null]>([
    ['a blank name', { name: '   ' }, 'Rule name is required'],
    ['no condition', { conditions: [] }, 'At least one condition is required'],
    ['no action', { actions: [] }, 'At least one action is required'],
    ['name checked first', { name: '', conditions: [], actions: [] }, 'Rule name is required'],
    ['a complete rule', {}, null],
    ['a pattern the engine compiles', { conditions: [{ field: 'subject', op: 'regex', value: '^(?:re|fwd): \\d{2,}' }] }, null],
    ['a backreference', { conditions: [{ field: 'subject', op: 'regex', value: '(a)\\1' }] }, 'Invalid pattern: error parsing regexp: invalid escape sequence: `\\1`'],
    ['a lookahead', { conditions: [{ field: 'subject', op: 'regex', value: 'a(?=b)' }] }, 'Invalid pattern: error parsing regexp: invalid or unsupported Perl syntax: `(?=`'],
    ['an unbalanced pattern', { conditions: [{ field: 'subject', op: 'regex', value: '(invoice' }] }, 'Invalid pattern: error parsing regexp: missing closing ): `(invoice`'],
    ['a bad pattern under another op is only text', { conditions: [{ field: 'subject', op: 'contains', value: '(a)\\1' }] }, null],
  ])('%s', (_name, over, problem) => {
    expect(ruleProblem({ ...base, ...over })).toBe(problem);
  });
});
