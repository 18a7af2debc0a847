-- A pandoc filter that makes, from README.md or README.it.md, the copy that goes with an
-- installed gas: its title, its first paragraph (what gas is) and the sections for that copy's
-- users, in the order given below; nothing on building gas. Links are renamed to the files beside
-- the copy, and a link to any other file is an error, as is a listed section that is missing.
-- The copy is chosen with -M copy=windows (plain text, for the zip), deb, install or linux (the
-- Linux archive's).

-- The sections, in groups, by their headings' identifiers.
local sections = {
  -- For the zip, how to start gas.exe comes first.
  starting = {['README.md'] = {'starting-gasexe'}, ['README.it.md'] = {'avviare-gasexe'}},
  -- For the Linux archive, what it holds and how its programs start.
  startingLinux = {['README.md'] = {'the-linux-archive'},
                   ['README.it.md'] = {'larchivio-per-linux'}},
  using = {
    ['README.md'] = {'a-session-on-screen', 'how-answers-are-read',
                     'standard-output-and-standard-error', 'exit-status'},
    ['README.it.md'] = {'una-sessione-sullo-schermo', 'come-vengono-lette-le-risposte',
                        'standard-output-e-standard-error', 'stato-di-uscita'},
  },
  -- gas-verifica, which make install and the .deb install.
  checking = {
    ['README.md'] = {'checking-your-program-with-gas-verifica', 'checking-a-class'},
    ['README.it.md'] = {'verificare-il-proprio-programma-con-gas-verifica',
                        'verificare-una-classe'},
  },
  -- gas-verifica.exe, which the zip holds.
  checkingOnWindows = {['README.md'] = {'checking-your-program-on-windows'},
                       ['README.it.md'] = {'verificare-il-proprio-programma-su-windows'}},
  licence = {['README.md'] = {'licence'}, ['README.it.md'] = {'licenza'}},
}

-- Each copy's groups of sections, in order.
local groups = {
  windows = {'starting', 'using', 'checkingOnWindows', 'licence'},
  deb = {'using', 'checking', 'licence'},
  install = {'using', 'checking', 'licence'},
  linux = {'startingLinux', 'using', 'checking', 'licence'},
}

-- Each copy's documents, by their names in the sources and beside the copy.
local copies = {
  windows = {['README.md'] = 'README.txt', ['README.it.md'] = 'LEGGIMI.txt',
             LICENSE = 'LICENSE.txt'},
  deb = {['README.md'] = 'README.md', ['README.it.md'] = 'README.it.md', LICENSE = 'copyright'},
  install = {['README.md'] = 'README.md', ['README.it.md'] = 'README.it.md', LICENSE = 'LICENSE'},
  linux = {['README.md'] = 'README.md', ['README.it.md'] = 'README.it.md', LICENSE = 'LICENSE'},
}

local function input_name()
  local path = PANDOC_STATE.input_files[1] or ''
  return path:match('([^/\\]+)$') or path
end

-- The blocks of the section headed by id: its heading, up to the next heading of its level
-- or above, with its own heading raised to level 2 and its subsections' kept below it.
local function section(blocks, id)
  for i, block in ipairs(blocks) do
    if block.t == 'Header' and block.identifier == id then
      local level = block.level
      local shift = level - 2
      local kept = pandoc.List()
      for j = i, #blocks do
        local b = blocks[j]
        if j > i and b.t == 'Header' and b.level <= level then break end
        if b.t == 'Header' then b.level = b.level - shift end
        kept:insert(b)
      end
      return kept
    end
  end
  error(input_name() .. ' has no section "' .. id .. '"')
end

local copy, names, name

-- The title, the first paragraph and the listed sections.
local function select(doc)
  copy = pandoc.utils.stringify(doc.meta.copy or '')
  names = copies[copy]
  if not names then error('-M copy= is windows, deb, install or linux, not "' .. copy .. '"') end
  name = input_name()
  if not sections.using[name] then error('not a user README: ' .. name) end

  local blocks = doc.blocks
  if not (blocks[1] and blocks[1].t == 'Header' and blocks[1].level == 1 and
          blocks[2] and blocks[2].t == 'Para') then
    error(name .. ' does not start with its title and a paragraph')
  end
  local kept = pandoc.List({blocks[1], blocks[2]})
  for _, group in ipairs(groups[copy]) do
    for _, id in ipairs(sections[group][name]) do kept:extend(section(blocks, id)) end
  end
  return pandoc.Pandoc(kept, doc.meta)
end

local function rename(link)
  if link.target:match('^%a[%w+.-]*:') then return nil end  -- a URL
  local renamed = names[link.target]
  if not renamed then
    error(name .. ' links to ' .. link.target .. ', which is not beside its ' .. copy .. ' copy')
  end
  if pandoc.utils.stringify(link.content) == link.target then
    link.content = {pandoc.Str(renamed)}
  end
  link.target = renamed
  return link
end

-- In plain text a heading is its line underlined, a table of two columns a list of terms,
-- and a text with a blank at an end (a prompt) is quoted, so that its blank shows.
local function underline(h)
  if copy ~= 'windows' then return nil end
  local rule = (h.level == 1 and '=' or '-'):rep(utf8.len(pandoc.utils.stringify(h)))
  local line = pandoc.List(h.content)
  line:extend({pandoc.LineBreak(), pandoc.Str(rule)})
  return pandoc.Para(line)
end

local function terms(t)
  if copy ~= 'windows' then return nil end
  local items = pandoc.List()
  for _, body in ipairs(t.bodies) do
    for _, row in ipairs(body.body) do
      local cells = row.cells
      if #cells ~= 2 then error(name .. ': a table of ' .. #cells .. ' columns') end
      items:insert({pandoc.utils.blocks_to_inlines(cells[1].contents), {cells[2].contents}})
    end
  end
  return pandoc.DefinitionList(items)
end

local function quote(code)
  if copy ~= 'windows' or not code.text:match('^%s') and not code.text:match('%s$') then
    return nil
  end
  return pandoc.Str('"' .. code.text .. '"')
end

return {{Pandoc = select}, {Link = rename}, {Header = underline, Table = terms, Code = quote}}
