; Nebrix Tracker II module player for the ZX Spectrum 128: one AY chip, or two on a Turbo Sound
; interface. It plays the PT3 modules that the tracker compiles, with the tracker's own playback
; rules, so that a module sounds on the Spectrum as it does in the editor.
;
; Assembled with pasmo --alocal; the command line defines ORIGIN (the load address) and TURBO
; (0: one chip, 1: two chips). The code refers to its own addresses only through whole 16-bit
; words, so that an image assembled for address 0 moves anywhere by adding the load address to
; those words.
;
; Entry points (START = the load address):
;   START+0   INIT: plays the module that follows the player's variables
;             (Turbo Sound: the second module's address in DE)
;   START+3   INIT with HL = module (Turbo Sound: DE = second module)
;   START+5   PLAY: once per interrupt
;   START+8   MUTE: silences the chip(s)
;   START+10  setup byte: bit 0 set stops the music at the end instead of looping;
;             bit 7 is set each time the (first) module loops
;   START+11  address of the position being played (first chip)
; The variables (VarsLength bytes) follow the code; INIT sets every one of them.
;
; INIT and PLAY keep IX and IY and run with interrupts disabled, restoring the caller's interrupt
; state on return (IY is in use, and the ROM's interrupt routine relies on it). On a note PLAY
; points the stack pointer into the channel's variables for a moment to clear them by pushing,
; which the disabled interrupts make safe (an NMI there would write into the variables).

        ORG ORIGIN

; ---------------------------------------------------------------------------------------------
; Per-channel variables, addressed through IX. IX points CH_LEAD bytes into the channel's
; record: the bytes below it are those that a note or sound off resets (cleared by pushing).
; Their offsets are written 256 - n, which the assembler takes as the displacement -n.

POS_SMP         EQU 256-12      ; sample tick to play next
POS_ORN         EQU 256-11      ; ornament item to play next
TS_COUNT        EQU 256-10      ; tone slide: interrupts to the next step, 0 = none
CUR_SLIDE       EQU 256-9       ; word: accumulated tone slide
TONE_ACC        EQU 256-7       ; word: accumulated sample tone shift
AMP_SLIDE       EQU 256-5       ; accumulated amplitude slide, -15..15
ENV_SLIDE       EQU 256-4       ; accumulated sample envelope shift
NOISE_SLIDE     EQU 256-3       ; accumulated sample noise shift
ONOFF_CNT       EQU 256-2       ; tremor: interrupts left before the sound flips, 0 = none
SOUND_EN        EQU 256-1       ; 1 = the channel sounds (a note sets it again)
CH_PTR          EQU 0           ; word: next byte of the channel's event stream
CH_SKIP         EQU 2           ; lines one event stands for (0 = 256)
CH_CNT          EQU 3           ; lines left before the next event is read
CH_CURORN       EQU 4           ; ornament last named in this pattern's stream
SMP_PTR         EQU 5           ; word: sample data (loop, length, ticks), 0 = no sample
ORN_PTR         EQU 7           ; word: ornament data (loop, length, items), 0 = no ornament
VOL16           EQU 9           ; channel volume x 16
ENV_EN          EQU 10          ; 10h = the envelope is on for this channel (amplitude bit 4)
NOTE            EQU 11          ; current note
SLIDE_NOTE      EQU 12          ; target note of a portamento
TS_DELAY        EQU 13          ; tone slide: reload value of the counter
TS_STEP         EQU 14          ; word: tone slide step
TONE_DELTA      EQU 16          ; word: portamento distance
PORTA           EQU 18          ; 1 = the slide is a portamento
ON_DUR          EQU 19          ; tremor: interrupts on
OFF_DUR         EQU 20          ; tremor: interrupts off
CH_LEAD         EQU 12
CH_SIZE         EQU CH_LEAD+21

; Per-chip variables, addressed through IY. POSPTR, CHANS, NOTETAB, SMPTAB, ORNTAB, LOOPMASK
; and PATTAB serve two chips only: with one chip the code uses the fixed addresses instead.

POSPTR          EQU 0           ; word: the position byte being played
MODULE          EQU 2           ; word: the module
CHANS           EQU 4           ; word: channel A's variables (B and C follow)
NOTETAB         EQU 6           ; word: the module's note table (96 periods)
SMPTAB          EQU 8           ; word: addresses of samples 0..31 (0 = none)
ORNTAB          EQU 10          ; word: addresses of ornaments 0..15 (0 = none)
LOOPMASK        EQU 12          ; setup bits that a loop of this chip sets
FEATURES        EQU 13          ; features level 0..2 from the module's header
DELAY           EQU 14          ; interrupts per line
DELAY_CNT       EQU 15          ; interrupts left on the current line
ENV_BASE        EQU 16          ; word: envelope period of the last line that set a shape
CUR_ENV_SL      EQU 18          ; word: accumulated envelope slide
ENV_DCNT        EQU 20          ; envelope slide: interrupts to the next step, 0 = none
ENV_DELAY       EQU 21          ; envelope slide: reload value
ENV_ADD         EQU 22          ; word: envelope slide step
ADD_ENV         EQU 24          ; envelope shift of the samples in this interrupt
NOISE_BASE      EQU 25          ; noise of the current line
ADD_NOISE       EQU 26          ; noise shift last produced by a sample (after NOISE_BASE)
LINES           EQU 27          ; word: lines of the pattern played so far
LINE_ENV        EQU 29          ; word: envelope period read on the current line
FINISHED        EQU 31          ; the module ended with looping off: the chip stays silent
NEW_SHAPE       EQU 32          ; a shape was set on the current line
NOTE_KIND       EQU 33          ; note of the current event, 0FEh sound off, 0FFh none
PREV_NOTE       EQU 34          ; note before the current event (portamento)
PREV_SL         EQU 35          ; word: tone slide before the current event (portamento)
LOOPAT          EQU 37          ; word: the loop position's byte
PATTAB          EQU 39          ; word: the pattern table
SAVE_SP         EQU 41          ; word: the stack pointer while a channel is cleared
REGS            EQU 43          ; registers 0..12
MIXER           EQU REGS+7      ; the mixer, built in place
SHAPE           EQU REGS+13     ; envelope shape to write to register 13, 0FFh none
CHIP_SIZE       EQU 57

; A chip variable as A, HL or DE: through IY with two chips; with one chip at its fixed
; address, which is quicker (and for words shorter).
CGETA   MACRO f
        IF TURBO
        ld a,(iy+f)
        ELSE
        ld a,(Chip1+f)
        ENDIF
        ENDM
CPUTA   MACRO f
        IF TURBO
        ld (iy+f),a
        ELSE
        ld (Chip1+f),a
        ENDIF
        ENDM
CGETHL  MACRO f
        IF TURBO
        ld l,(iy+f)
        ld h,(iy+f+1)
        ELSE
        ld hl,(Chip1+f)
        ENDIF
        ENDM
CPUTHL  MACRO f
        IF TURBO
        ld (iy+f),l
        ld (iy+f+1),h
        ELSE
        ld (Chip1+f),hl
        ENDIF
        ENDM
CGETDE  MACRO f
        IF TURBO
        ld e,(iy+f)
        ld d,(iy+f+1)
        ELSE
        ld de,(Chip1+f)
        ENDIF
        ENDM
CPUTDE  MACRO f
        IF TURBO
        ld (iy+f),e
        ld (iy+f+1),d
        ELSE
        ld (Chip1+f),de
        ENDIF
        ENDM

; ---------------------------------------------------------------------------------------------
; Entry points.

Start:  ld hl,VarsEnd           ; +0: the module follows the variables
        jr InitHL               ; +3
        jp Play                 ; +5
        jr Mute                 ; +8
Setup:  db 0                    ; +10
PosPointer:
        dw 0                    ; +11: chip 1's position, kept here for the caller to read

Mute:
        IF TURBO
        ld a,0FEh
        call MuteChip
        ld a,0FFh
MuteChip:
        ld bc,0FFFDh
        out (c),a
        ENDIF
        ld bc,0FFFDh
        ld a,8
        ld e,0
_m:     out (c),a
        ld b,0BFh
        out (c),e
        ld b,0FFh
        inc a
        cp 11
        jr c,_m
        ret

InitHL:
        ld a,i                  ; P/V = the caller's interrupt state
        push af
        di
        push ix
        push iy
        IF TURBO
        push de
        ENDIF
        ld iy,Chip1
        IF TURBO
        ld a,80h
        ENDIF
        call InitChip
        IF TURBO
        pop hl
        ld iy,Chip2
        xor a
        call InitChip
        ENDIF
        ; VolTab[v * 16 + a] = (2va + 15) / 30: the quotient and remainder grow by 2v per step
        ld hl,VolTab
        ld c,0
_v:     ld de,15
        ld b,16
_va:    ld (hl),d
        inc hl
        ld a,e
        add a,c
        cp 30
        jr c,_vr
        sub 30
        inc d
_vr:    ld e,a
        djnz _va
        inc c
        inc c
        bit 5,c
        jr z,_v
        ld hl,Setup
        res 7,(hl)
        jr Leave

Play:
        ld a,i
        push af
        di
        push ix
        push iy
        ld iy,Chip1
        call PlayChip
        IF TURBO
        ld a,0FFh
        call WriteRegs
        ld iy,Chip2
        call PlayChip
        ld a,0FEh
        call WriteRegs
        ld bc,0FFFDh            ; leave chip 1 selected
        ld a,0FFh
        out (c),a
        jr Leave

; Writes registers 0..12, and 13 when a shape was set since the last write; A = the chip select
; value written to port 0FFFDh first. (With one chip PLAY goes on here.)
WriteRegs:
        ld bc,0FFFDh
        out (c),a
        push iy
        pop hl
        ld de,REGS
        add hl,de
        ELSE
        ld bc,0FFFDh
        ld hl,Chip1+REGS
        ENDIF
        ld de,0FFC0h            ; OUTI decrements B first: 0C0h sends the data to 0BFFDh
        xor a
_w:     ld b,d
        out (c),a
        ld b,e
        outi
        inc a
        cp 13
        jr nz,_w
        ld b,(hl)               ; the shape, after the registers
        inc b
        IF TURBO
        ret z
        ELSE
        jr z,Leave
        ENDIF
        ld b,d
        out (c),a
        ld b,e
        outi
        dec hl
        ld (hl),0FFh
        IF TURBO
        ret
        ENDIF
Leave:  pop iy
        pop ix
        pop af
        ret po
        ei
        ret

; ---------------------------------------------------------------------------------------------
; INIT of one chip: HL = module, IY = chip variables, followed by its channels and its tables
; (note table, pattern table, sample and ornament addresses); with two chips A = the setup
; bits its loop sets.

InitChip:
        ex de,hl
        push iy
        pop hl
        ld b,CHIP_SIZE+3*CH_SIZE
_cl:    ld (hl),0
        inc hl
        djnz _cl                ; HL = the tables
        IF TURBO
        ld (iy+LOOPMASK),a
        CPUTHL NOTETAB
        ld bc,194
        add hl,bc
        CPUTHL SMPTAB
        ld c,64
        add hl,bc
        CPUTHL ORNTAB
        ld bc,-(3*CH_SIZE+258-CH_LEAD)
        add hl,bc
        CPUTHL CHANS
        ENDIF
        ex de,hl
        CPUTHL MODULE
        ; features level: ProTracker 3.0-3.5 play at 0, 3.7-3.9 at 2, other 3.x and the
        ; tracker's own header at 1, anything else at 0
        ld c,1
        push hl
        ld de,SigNx
        ld b,17
        call Match
        pop hl
        jr z,_lev
        ld de,SigPT3
        ld b,13
        call Match
        jr nz,_l0
        ld a,(hl)               ; the version digit
        sub '0'
        cp 6
        jr c,_l0
        sub 7
        cp 3
        jr nc,_lev
        inc c
        db 3Eh                  ; ld a,n: skips the dec c
_l0:    dec c
_lev:   ld (iy+FEATURES),c
        ; the header from offset 99 on: note table, speed, loop position, pattern table,
        ; samples, ornaments, positions
        CGETHL MODULE
        ld de,99
        add hl,de
        ld a,(hl)               ; note table: 0..4; any other number plays table 2
        cp 5
        jr c,_t
        ld a,2
_t:     push hl
        push af
        IF TURBO
        CGETDE NOTETAB
        ELSE
        ld de,Tabs1
        ENDIF
        cp 3
        jr nz,_t0
        ex de,hl                ; table 3: 3290, then table 0 from its second entry on (the
        ld (hl),3290 & 255      ; last entry spills into the pattern table address, set next)
        inc hl
        ld (hl),3290 / 256
        inc hl
        ex de,hl
        xor a
_t0:    cp 4                    ; the packed tables: 0, 1, 2, then 4
        jr c,_t1
        dec a
_t1:    ld hl,NoteData-35
        ld bc,35
        inc a
_tm:    add hl,bc
        dec a
        jr nz,_tm
        call GenNotes
        pop af
        dec a
        jr nz,_tn
        ld (ix-122),1021 & 255  ; note 23 of table 1 does not follow the rule
        ld (ix-121),1021 / 256
_tn:    pop hl
        inc hl
        ld a,(hl)               ; speed; the first interrupt plays line 0
        CPUTA DELAY
        ld (iy+DELAY_CNT),1
        inc hl
        inc hl
        ld c,(hl)               ; the loop position
        push bc
        inc hl
        IF TURBO
        CGETDE NOTETAB
        ex de,hl
        ld bc,192
        add hl,bc
        ex de,hl
        ELSE
        ld de,PatTab1
        ENDIF
        ld bc,49*256
        call BuildTable         ; the pattern table, sample and ornament offsets
        IF TURBO
        CGETDE NOTETAB
        push hl
        ld hl,192
        add hl,de
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        CPUTHL PATTAB
        pop hl
        ENDIF
        IF TURBO
        CGETDE ORNTAB           ; ornament 0 is no ornament
        ex de,hl
        ld (hl),b
        inc hl
        ld (hl),b
        ex de,hl
        ELSE
        ld (OrnTab1),bc         ; ornament 0 is no ornament
        ENDIF
        pop bc                  ; the loop position's byte
        push hl
        add hl,bc
        CPUTHL LOOPAT
        IF TURBO
        CGETHL SMPTAB           ; a sample with loop above 63 or length above 64 is not played
        ELSE
        ld hl,SmpTab1
        ENDIF
        ld b,32
_sv:    ld e,(hl)
        inc hl
        ld d,(hl)
        ld a,d
        or e
        jr z,_sok
        ld a,(de)
        cp 64
        jr nc,_sbad
        inc de
        ld a,(de)
        cp 65
        jr c,_sok
_sbad:  xor a
        ld (hl),a
        dec hl
        ld (hl),a
        inc hl
_sok:   inc hl
        djnz _sv
        ; every channel starts with sample 1, no ornament, volume 15, envelope off
        IF TURBO
        call ChanA
        ELSE
        ld ix,Chan1
        ENDIF
        ld b,3
_c:     ld a,1
        call SetSample
        ld (ix+VOL16),0F0h
        ld de,CH_SIZE
        add ix,de
        djnz _c
        ; the first position
        pop hl
        IF TURBO
        call SetPosition
        ELSE
        ld (PosPointer),hl
        ENDIF
        ld a,(hl)
        cp 0FFh
        jp nz,SetupPattern
        ld (iy+FINISHED),1      ; no positions: nothing to play
        ret

; Turns B offset words at HL into addresses at DE (0 stays 0); HL and DE move past them.
; Keeps C.
BuildTable:
        ld a,(hl)
        inc hl
        push hl
        ld h,(hl)
        ld l,a
        or h
        jr z,_bz
        push de
        CGETDE MODULE
        add hl,de
        pop de
_bz:    ex de,hl
        ld (hl),e
        inc hl
        ld (hl),d
        inc hl
        ex de,hl
        pop hl
        inc hl
        djnz BuildTable
        ret

; Z when the B bytes at HL equal those at DE; HL ends past them.
Match:  ld a,(de)
        cp (hl)
        ret nz
        inc hl
        inc de
        djnz Match
        ret

; Builds a note table at DE from its packed form at HL: the 12 lowest periods, then one bit
; per higher note (MSB first): period = (the period an octave below + 1) / 2, less the bit.
; Ends with IX at the table's note 84.
GenNotes:
        push de
        pop ix                  ; IX = the period an octave below
        ld bc,24
        ldir                    ; C = 0: no bits left
        ld b,84
_g:     sla c                   ; next bit; C keeps a marker bit behind the data bits
        jr nz,_gb
        ld c,(hl)
        inc hl
        scf
        rl c
_gb:    sbc a,a                 ; DE = -1 for a bit, else +1
        ld d,a
        add a,a
        inc a
        ld e,a
        ld a,(ix+0)
        add a,e
        ld e,a
        ld a,(ix+1)
        adc a,d
        srl a
        ld (ix+25),a
        ld a,e
        rra
        ld (ix+24),a
        inc ix
        inc ix
        djnz _g
        ret

; ---------------------------------------------------------------------------------------------
; One interrupt of one chip (IY).

PlayChip:
        CGETA FINISHED
        or a
        jr nz,Silence
        dec (iy+DELAY_CNT)
        jr nz,_compute
        call NewLine
        jr nc,_reload
        call NextPosition       ; the pattern had ended: its successor's line 0 plays now
        call NewLine
        jr nc,_reload
        ld (iy+DELAY_CNT),1     ; an empty pattern: nothing is computed this time
        jr _fin
_reload:
        CGETA DELAY
        CPUTA DELAY_CNT
_compute:
        call ComputeFrame
_fin:   CGETA FINISHED
        or a
        ret z
Silence:
        xor a
        IF TURBO
        ld (iy+REGS+8),a
        ld (iy+REGS+9),a
        ELSE
        ld h,a
        ld l,a
        ld (Chip1+REGS+8),hl
        ENDIF
        CPUTA REGS+10
        ret

; Moves to the next position, or to the loop position after the last one, and sets up its
; pattern.
NextPosition:
        IF TURBO
        ld l,(iy+POSPTR)
        ld h,(iy+POSPTR+1)
        ELSE
        ld hl,(PosPointer)
        ENDIF
        inc hl
        ld a,(hl)
        cp 0FFh
        jr nz,_set
        ld a,(Setup)
        IF TURBO
        or (iy+LOOPMASK)
        ELSE
        or 80h
        ENDIF
        ld (Setup),a
        rra
        jr nc,_loop
        ld (iy+FINISHED),1
_loop:  CGETHL LOOPAT
        ld a,(hl)
_set:
        IF TURBO
        call SetPosition
        ELSE
        ld (PosPointer),hl
        ENDIF
        ; falls through

; Sets up the channel streams of the pattern of position byte A (pattern number x 3).
SetupPattern:
        IF TURBO
        push af
        call ChanA
        pop af
        ELSE
        ld hl,0101h             ; skip and count 1
        ld (Chan1+CH_SKIP),hl
        ld (Chan1+CH_SIZE+CH_SKIP),hl
        ld (Chan1+2*CH_SIZE+CH_SKIP),hl
        ENDIF
        ld c,a                  ; table entry 6 x (A div 3) = 2 x (A - A mod 3);
        rrca                    ; A mod 3 = (high nibble + low nibble) mod 3
        rrca
        rrca
        rrca
        and 0Fh
        ld b,a
        ld a,c
        and 0Fh
        add a,b                 ; at most 30; 4 = 1 mod 3 as well
        ld b,a
        rrca
        rrca
        and 3Fh
        ld l,a
        ld a,b
        and 3
        add a,l                 ; at most 10
        cp 6
        jr c,_m3
        sub 6
_m3:    cp 3
        jr c,_m3b
        sub 3
_m3b:   neg
        add a,c
        ld l,a
        ld h,0
        add hl,hl
        IF TURBO
        ld e,(iy+PATTAB)
        ld d,(iy+PATTAB+1)
        ELSE
        ld de,(PatTab1)
        ENDIF
        add hl,de               ; HL = the pattern's entry
        IF TURBO
        ld e,(iy+MODULE)
        ld d,(iy+MODULE+1)
        ld bc,CH_SIZE
        ld a,(hl)
        inc hl
        add a,e
        ld (ix+CH_PTR),a
        ld a,(hl)
        inc hl
        adc a,d
        ld (ix+CH_PTR+1),a
        ld a,1
        ld (ix+CH_SKIP),a
        ld (ix+CH_CNT),a
        xor a
        ld (ix+CH_CURORN),a
        add ix,bc
        ld a,(hl)
        inc hl
        add a,e
        ld (ix+CH_PTR),a
        ld a,(hl)
        inc hl
        adc a,d
        ld (ix+CH_PTR+1),a
        ld a,1
        ld (ix+CH_SKIP),a
        ld (ix+CH_CNT),a
        xor a
        ld (ix+CH_CURORN),a
        add ix,bc
        ld a,(hl)
        inc hl
        add a,e
        ld (ix+CH_PTR),a
        ld a,(hl)
        inc hl
        adc a,d
        ld (ix+CH_PTR+1),a
        ld a,1
        ld (ix+CH_SKIP),a
        ld (ix+CH_CNT),a
        xor a
        ld (ix+CH_CURORN),a
        ELSE
        ld bc,(Chip1+MODULE)
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ex de,hl
        add hl,bc
        ld (Chan1+0*CH_SIZE+CH_PTR),hl
        ex de,hl
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ex de,hl
        add hl,bc
        ld (Chan1+1*CH_SIZE+CH_PTR),hl
        ex de,hl
        ld e,(hl)
        inc hl
        ld d,(hl)
        ex de,hl
        add hl,bc
        ld (Chan1+2*CH_SIZE+CH_PTR),hl
        xor a
        ld (Chan1+CH_CURORN),a
        ld (Chan1+CH_SIZE+CH_CURORN),a
        ld (Chan1+2*CH_SIZE+CH_CURORN),a
        ENDIF
        xor a
        CPUTA NOISE_BASE
        CPUTA LINES
        CPUTA LINES+1
        ret

        IF TURBO
; The chip plays the position byte at HL; chip 1's is also shown at PosPointer. Keeps A.
SetPosition:
        ld (iy+POSPTR),l
        ld (iy+POSPTR+1),h
        bit 7,(iy+LOOPMASK)
        ret z
        ld (PosPointer),hl
        ret
        ENDIF

        IF TURBO
; IX = the chip's channel A, or the next channel.
ChanA:  ld l,(iy+CHANS)
        ld h,(iy+CHANS+1)
        push hl
        pop ix
        ret

NextChan:
        ld de,CH_SIZE
        add ix,de
        ret
        ENDIF

; ---------------------------------------------------------------------------------------------
; Plays the next line of the pattern: reads and carries out the events of the channels whose
; turn it is, A, B, C. Carry set: the pattern had ended and nothing was played.

NewLine:
        CGETA LINES+1
        or a
        scf
        ret nz                  ; 256 lines played
        IF TURBO
        call ChanA
        ELSE
        ld ix,Chan1
        ENDIF
        dec (ix+CH_CNT)
        jr nz,_b
        ld l,(ix+CH_PTR)
        ld h,(ix+CH_PTR+1)
        ld a,(hl)
        or a
        scf
        ret z                   ; channel A's end mark
        call Event
_b:
        IF TURBO
        call NextChan
        call ChannelLine
        call NextChan
        ELSE
        ld ix,Chan1+CH_SIZE
        call ChannelLine
        ld ix,Chan1+2*CH_SIZE
        ENDIF
        call ChannelLine
        ; every shape set on the line takes the line's envelope period (the last one read)
        CGETA NEW_SHAPE
        or a
        jr z,_ln
        xor a
        CPUTA NEW_SHAPE
        CGETHL LINE_ENV
        CPUTHL ENV_BASE
_ln:    inc (iy+LINES)
        jr nz,_nl
        inc (iy+LINES+1)
_nl:    or a
        ret

ChannelLine:
        dec (ix+CH_CNT)
        ret nz
        ld l,(ix+CH_PTR)
        ld h,(ix+CH_PTR+1)
        ; falls through

; Reads and carries out one event of channel IX from HL: prefix bytes up to a note, sound off or
; empty-line byte, then the parameters of the last special command named. The volume, noise and
; skip take effect as read; the sample, envelope and ornament when the event is complete, in the
; order of the line interpreter: note, sample, envelope and ornament, special command.
Event:
        ld bc,0                 ; B = sample (0 none), C = special command byte
        ld d,b                  ; D = 1 once an ornament or envelope byte was read
        ld e,b                  ; E = envelope value: 0 none, 1..14 shape, 15 off
_next:  ld a,(hl)
        inc hl
        cp 50h
        jr nc,_hi
        cp 10h
        jr c,_c0f
        cp 20h
        jr c,_e1x
        cp 40h
        jr nc,_orn
        sub 20h                 ; 20..3F: noise
        CPUTA NOISE_BASE
        jr _next
_c0f:   cp 0Ah                  ; 01..05, 08, 09: special command; 00..0F else ignored
        jr nc,_next
        cp 6
        jr c,_c05
        cp 8
        jr c,_next
_c05:   or a
        jr z,_next
        ld c,a
        jr _next
_b1:    ld a,(hl)
        inc hl
        ld (ix+CH_SKIP),a
        jr _next
_orn:   sub 40h                 ; 40..4F: ornament; 40 is also envelope off unless a shape came
        ld (ix+CH_CURORN),a
        ld d,1
        jr nz,_next
        inc e
        dec e
        jr nz,_next
        ld e,15
        jr _next
_e1x:   sub 10h                 ; 10: envelope off; 11..1F: shape and period; then sample x 2
        jr _esx
_fx:    ld (ix+CH_CURORN),a     ; F0..FF: envelope off, ornament, sample x 2
        xor a
_esx:   call Envelope
        ld a,(hl)
        inc hl
        rra
        and 1Fh
        ld b,a
        jr _next
_hi:    cp 0B0h
        jr c,_note
        cp 0D0h
        jr c,_bc
        sub 0F0h
        jr nc,_fx
        add a,20h               ; D0: end of the line; D1..EF: sample
        jr z,_empty
        ld b,a
        jr _next
_bc:    sub 0C0h                ; C0: sound off; C1..CF: volume
        jr c,_bx
        jr z,_off
        add a,a
        add a,a
        add a,a
        add a,a
        ld (ix+VOL16),a
        jr _next
_bx:    add a,10h               ; B0: envelope off; B1: skip; B2..BF: shape and period
        jr z,_benv
        dec a
        jr z,_b1
_benv:  call Envelope
        jp _next
_empty: ld a,c
        or d
        or e
        jp z,_done              ; an empty line (a sample without a note is ignored)
        ld a,0FFh
        jr _end
_off:   ld a,0FEh
        jr _end
_note:  sub 50h
_end:   push hl
        push de
        ld e,a
        ld a,c                  ; a portamento starts from the note and slide before the event
        cp 2
        jr nz,_np
        ld (iy+NOTE_KIND),e
        ld a,(ix+NOTE)
        CPUTA PREV_NOTE
        ld l,(ix+CUR_SLIDE)
        ld h,(ix+CUR_SLIDE+1)
        CPUTHL PREV_SL
_np:    ld a,e                  ; a note or sound off restarts the channel
        inc a
        jr z,_env
        ld (Chip1+SAVE_SP),sp
        ld sp,ix
        ld hl,0
        push hl
        push hl
        push hl
        push hl
        push hl
        push hl
        ld sp,(Chip1+SAVE_SP)
        inc a
        jr z,_soff
        ld (ix+NOTE),e
        ld (ix+SOUND_EN),1
_soff:  ld a,b                  ; the event's sample, if it names one
        or a
        jr z,_env
        add a,a
        IF TURBO
        add a,(iy+SMPTAB)
        ld l,a
        ld a,(iy+SMPTAB+1)
        adc a,0
        ld h,a
        ELSE
        ld hl,SmpTab1
        add a,l
        ld l,a
        jr nc,_sx
        inc h
_sx:
        ENDIF
        ld a,(hl)
        ld (ix+SMP_PTR),a
        inc hl
        ld a,(hl)
        ld (ix+SMP_PTR+1),a
_env:   pop de
        ld a,e
        or a
        jr z,_e0
        sub 15
        jr z,_es
        ld a,e                  ; a shape restarts the envelope
        CPUTA SHAPE
        CPUTA NEW_SHAPE
        xor a
        CPUTA ENV_DCNT
        ld h,a
        ld l,a
        CPUTHL CUR_ENV_SL
        ld a,10h
_es:    ld (ix+ENV_EN),a
_e0:    dec d                   ; an ornament or envelope byte: the ornament last named
        jr nz,_cmd
        ld a,(ix+CH_CURORN)
        call SetOrnament
_cmd:   pop hl
        ld a,c
        or a
        jr nz,_cmds
_done:  ld (ix+CH_PTR),l
        ld (ix+CH_PTR+1),h
        ld a,(ix+CH_SKIP)
        ld (ix+CH_CNT),a
        ret
_cmds:  ld de,_done             ; the commands return to _done
        push de
        dec a
        jr z,_p1                ; 01 tone slide: delay, step
        dec a
        jr z,_p2                ; 02 portamento: delay, distance, step
        dec a
        jr z,_p3                ; 03 sample position
        dec a
        jr z,_p4                ; 04 ornament position
        dec a
        jr z,_p5                ; 05 tremor: on, off
        sub 3
        jr z,_p8                ; 08 envelope slide: delay, step
        dec a
        ret nz
        ld a,(hl)               ; 09 speed, unless 0
        inc hl
        or a
        ret z
        CPUTA DELAY
        ret
_p3:    ld a,(hl)
        inc hl
        ld (ix+POS_SMP),a
        ret
_p4:    ld a,(hl)
        inc hl
        ld (ix+POS_ORN),a
        ret
_p2:    call Delay15
        ld b,a
        inc hl
        inc hl                  ; the distance is worked out from the notes
        call Step
        ld c,a                  ; C = the step's size
        push hl
        call Portamento
        pop hl
        ret
_p5:    ld a,(hl)               ; parameter = on x 16 + off: off = its low nibble,
        inc hl                  ; on = its high nibble
        add a,a
        add a,a
        add a,a
        add a,a
        add a,(hl)
        inc hl
        ld b,a
        and 0Fh
        ld (ix+OFF_DUR),a
        xor b
        rrca
        rrca
        rrca
        rrca
        ld (ix+ON_DUR),a
        ld (ix+ONOFF_CNT),a
        xor a
        ld (ix+TS_COUNT),a
        ld (ix+CUR_SLIDE),a
        ld (ix+CUR_SLIDE+1),a
        ret
_p8:    call Delay15
        CPUTA ENV_DELAY
        CPUTA ENV_DCNT
        call Step
        CPUTDE ENV_ADD
        ret
_p1:    call Delay15
        ld (ix+TS_DELAY),a
        or a
        jr nz,_p1c
        CGETA FEATURES          ; delay 0 makes one step from level 2 on
        cp 2
        ld a,0
        jr c,_p1c
        inc a
_p1c:   ld (ix+TS_COUNT),a
        call Step
        xor a
        jp SlideSet

; The envelope byte of an event: A = 0 turns the envelope off, else it is a shape, with its
; period from HL, high byte first. Sets D.
Envelope:
        ld d,1
        ld e,15
        or a
        ret z
        ld e,a
        ld a,(hl)
        inc hl
        CPUTA LINE_ENV+1
        ld a,(hl)
        inc hl
        CPUTA LINE_ENV
        ret

; Portamento with delay B and step size C: not on sound off, and without a note only from
; level 1 on; slides from the previous note to the event's note.
Portamento:
        CGETA NOTE_KIND
        cp 0FEh
        ret z
        inc a
        jr nz,_pg
        CGETA FEATURES
        or a
        ret z
_pg:    ld (ix+TS_DELAY),b
        ld (ix+TS_COUNT),b
        CGETA FEATURES
        or a
        jr z,_ps
        CGETHL PREV_SL          ; from level 1 the slide reached so far is kept
        ld (ix+CUR_SLIDE),l
        ld (ix+CUR_SLIDE+1),h
_ps:    ld a,(ix+NOTE)
        ld (ix+SLIDE_NOTE),a
        call NoteTone
        push hl
        CGETA PREV_NOTE
        ld (ix+NOTE),a
        call NoteTone
        ex de,hl
        pop hl
        or a
        sbc hl,de
        ld (ix+TONE_DELTA),l
        ld (ix+TONE_DELTA+1),h
        ld e,(ix+CUR_SLIDE)
        ld d,(ix+CUR_SLIDE+1)
        call SignedLess         ; the step heads from the slide towards the distance
        ld e,c
        ld d,0
        jr nc,_pp
        xor a
        sub e
        ld e,a
        sbc a,a
        ld d,a
_pp:    ld a,1
        ; falls through

; Tone slide step DE, portamento flag A.
SlideSet:
        ld (ix+PORTA),a
        ld (ix+TS_STEP),e
        ld (ix+TS_STEP+1),d
        ld (ix+ONOFF_CNT),0
        ret

; The command delay (at most 15) from HL.
Delay15:
        ld a,(hl)
        inc hl
        cp 16
        ret c
        ld a,15
        ret

; A signed word from HL: A = the low byte of its size, DE = that size with the word's sign.
Step:   ld e,(hl)
        inc hl
        ld a,(hl)
        inc hl
        ld d,0
        rla
        ld a,e
        ret nc
        neg
        ret z
        dec d
        ret

; Carry when HL < DE as signed words; keeps HL and DE.
SignedLess:
        ld a,h
        xor d
        jp m,_sd
        push hl
        or a
        sbc hl,de
        pop hl
        ret
_sd:    ld a,h
        rla
        ret

; HL = period of note A in the chip's note table; keeps BC and DE.
NoteTone:
        add a,a
        IF TURBO
        ld l,(iy+NOTETAB)
        ld h,(iy+NOTETAB+1)
        ELSE
        ld hl,Tabs1
        ENDIF
        jr Lookup

; Channel IX takes sample A (1..31); keeps BC.
SetSample:
        add a,a
        IF TURBO
        ld l,(iy+SMPTAB)
        ld h,(iy+SMPTAB+1)
        ELSE
        ld hl,SmpTab1
        ENDIF
        call Lookup
        ld (ix+SMP_PTR),l
        ld (ix+SMP_PTR+1),h
        ret

; Channel IX takes ornament A (0..15); keeps BC.
SetOrnament:
        ld (ix+POS_ORN),0
        add a,a
        IF TURBO
        ld l,(iy+ORNTAB)
        ld h,(iy+ORNTAB+1)
        call Lookup
        ld (ix+ORN_PTR),l
        ld (ix+ORN_PTR+1),h
        ELSE
        ld hl,OrnTab1
        add a,l
        ld l,a
        jr nc,_so
        inc h
_so:    ld a,(hl)
        ld (ix+ORN_PTR),a
        inc hl
        ld a,(hl)
        ld (ix+ORN_PTR+1),a
        ENDIF
        ret

; HL = the word at HL + A.
Lookup: add a,l
        ld l,a
        jr nc,_lk
        inc h
_lk:    ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        ret

; ---------------------------------------------------------------------------------------------
; The registers of one interrupt of chip IY.

ComputeFrame:
        xor a
        CPUTA ADD_ENV
        CPUTA MIXER
        IF TURBO
        call ChanA
        ELSE
        ld ix,Chan1
        ENDIF
        call ChanStep
        CPUTA REGS+8
        jr c,_fa
        CPUTHL REGS+0
_fa:
        IF TURBO
        call NextChan
        ELSE
        ld ix,Chan1+CH_SIZE
        ENDIF
        call ChanStep
        CPUTA REGS+9
        jr c,_fb
        CPUTHL REGS+2
_fb:
        IF TURBO
        call NextChan
        ELSE
        ld ix,Chan1+2*CH_SIZE
        ENDIF
        call ChanStep
        CPUTA REGS+10
        jr c,_fc
        CPUTHL REGS+4
_fc:    CGETHL NOISE_BASE       ; noise = line's base + sample shift
        ld a,l
        add a,h
        and 1Fh
        CPUTA REGS+6
        CGETA ADD_ENV           ; envelope = sample shifts + slide + base
        ld l,a
        rla
        sbc a,a
        ld h,a
        CGETDE CUR_ENV_SL
        add hl,de
        CGETDE ENV_BASE
        add hl,de
        CPUTHL REGS+11
        CGETA ENV_DCNT          ; the envelope slide moves from the next interrupt on
        or a
        ret z
        dec a
        CPUTA ENV_DCNT
        ret nz
        CGETA ENV_DELAY
        CPUTA ENV_DCNT
        CGETHL CUR_ENV_SL
        CGETDE ENV_ADD
        add hl,de
        CPUTHL CUR_ENV_SL
        ret

; One channel (IX) of one interrupt: sample, ornament, slides, tremor. Returns A = amplitude
; and HL = tone period, or carry set when the channel is silent (its tone stays as it was).
ChanSilent:
        call Mix                ; A = 0: no mixer bits
        xor a
        scf
        ret
ChanNone:
        ld de,0                 ; no tick: amplitude 0, mixer bits 0
        call TonePart
        xor a
        ld e,a
        jp ChanMix
ChanStep:
        ld a,(ix+SOUND_EN)
        or a
        jr z,ChanSilent
        ld l,(ix+SMP_PTR)       ; the sample tick of this interrupt, if there is one; the
        ld h,(ix+SMP_PTR+1)     ; position moves on at once (nothing reads it again here)
        ld a,h
        or l
        jr z,ChanNone
        inc hl
        ld a,(ix+POS_SMP)
        ld c,a
        inc a
        cp (hl)
        jr c,_s1
        dec hl
        ld a,(hl)
        inc hl
_s1:    ld (ix+POS_SMP),a
        ld a,c
        cp (hl)
        jr nc,ChanNone
        inc hl
        add a,a                 ; below 64 here
        add a,a
        add a,l
        ld l,a
        jr nc,_t1
        inc h
_t1:    ld c,(hl)               ; C = tick byte 0, B = tick byte 1
        inc hl
        ld b,(hl)
        inc hl
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        ld e,(ix+TONE_ACC)      ; tone shift, accumulated when the tick says so
        ld d,(ix+TONE_ACC+1)
        add hl,de
        bit 6,b
        jr z,_t2
        ld (ix+TONE_ACC),l
        ld (ix+TONE_ACC+1),h
_t2:    ex de,hl
        push bc
        call TonePart
        pop bc
        bit 7,c                 ; amplitude slide
        jr z,_as
        ld a,(ix+AMP_SLIDE)
        bit 6,c
        jr z,_dn
        cp 15
        jr z,_as
        inc a
        jr _ass
_dn:    cp 0F1h
        jr z,_as
        dec a
_ass:   ld (ix+AMP_SLIDE),a
_as:    push hl
        ld a,b
        and 0Fh
        add a,(ix+AMP_SLIDE)
        jp p,_ap
        xor a
_ap:    cp 16
        jr c,_ai
        ld a,15
_ai:    add a,(ix+VOL16)
        ld e,a
        ld d,0
        ld hl,VolTab
        add hl,de
        ld e,(hl)               ; E = amplitude
        bit 0,c
        jr nz,_ne
        ld a,e
        or (ix+ENV_EN)
        ld e,a
_ne:    ld a,c                  ; envelope or noise shift, 5-bit signed
        rrca
        and 1Fh
        xor 10h
        sub 10h
        bit 7,b
        jr z,_nsh
        add a,(ix+ENV_SLIDE)
        bit 5,b
        jr z,_es
        ld (ix+ENV_SLIDE),a
        IF TURBO
_es:    add a,(iy+ADD_ENV)
        ld (iy+ADD_ENV),a
        ELSE
_es:    ld hl,Chip1+ADD_ENV
        add a,(hl)
        ld (hl),a
        ENDIF
        jr _mb
_nsh:   add a,(ix+NOISE_SLIDE)
        CPUTA ADD_NOISE
        bit 5,b
        jr z,_mb
        ld (ix+NOISE_SLIDE),a
_mb:    pop hl
        ld a,b                  ; tone off (bit 4) and noise off (bit 7) into mixer bits 3, 6
        and 90h
        rrca
ChanMix:
        push hl
        call Mix
        pop hl
        ld a,e
        or a
        ret

; Shifts the mixer bits A of channel IX into the mixer; then the tremor counts down and may flip
; the sound.
Mix:
        IF TURBO
        or (iy+MIXER)
        rra
        ld (iy+MIXER),a
        ELSE
        ld hl,Chip1+MIXER
        or (hl)
        rra                     ; OR cleared the carry
        ld (hl),a
        ENDIF
        ld a,(ix+ONOFF_CNT)
        or a
        ret z
        dec a
        ld (ix+ONOFF_CNT),a
        ret nz
        ld a,(ix+SOUND_EN)
        xor 1
        ld (ix+SOUND_EN),a
        ld a,(ix+ON_DUR)
        jr nz,_on
        ld a,(ix+OFF_DUR)
_on:    ld (ix+ONOFF_CNT),a
        ret

; The tone period of channel IX for tone shift DE: the note plus the ornament's offset (taken as
; a signed byte, kept within 0..95), the shift and the slide; then the tone slide moves on.
TonePart:
        ld l,(ix+ORN_PTR)       ; the ornament position moves on at once as well
        ld h,(ix+ORN_PTR+1)
        ld a,h
        or l
        jr z,_n0
        inc hl
        ld a,(ix+POS_ORN)
        ld c,a
        inc a
        cp (hl)
        jr c,_o1
        dec hl
        ld a,(hl)
        inc hl
_o1:    ld (ix+POS_ORN),a
        ld a,c
        cp (hl)
        jr nc,_n0
        inc hl
        add a,l
        ld l,a
        jr nc,_o
        inc h
_o:     ld a,(ix+NOTE)
        add a,(hl)
        jp p,_n2
        xor a
_n2:    cp 96
        jr c,_n3
        ld a,95
        jr _n3
_n0:    ld a,(ix+NOTE)
_n3:    add a,a
        IF TURBO
        add a,(iy+NOTETAB)
        ld l,a
        ld a,(iy+NOTETAB+1)
        adc a,0
        ld h,a
        ELSE
        ld hl,Tabs1
        add a,l
        ld l,a
        jr nc,_nt
        inc h
_nt:
        ENDIF
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        add hl,de
        ld e,(ix+CUR_SLIDE)
        ld d,(ix+CUR_SLIDE+1)
        add hl,de
        ld a,h
        and 0Fh
        ld h,a
        ld a,(ix+TS_COUNT)      ; tone slide
        or a
        ret z
        dec a
        ld (ix+TS_COUNT),a
        ret nz
        push hl
        ld l,(ix+TS_STEP)
        ld h,(ix+TS_STEP+1)
        add hl,de
        ld (ix+CUR_SLIDE),l
        ld (ix+CUR_SLIDE+1),h
        ld a,(ix+TS_DELAY)
        ld (ix+TS_COUNT),a
        ld a,(ix+PORTA)
        or a
        jr z,_tx
        ld e,(ix+TONE_DELTA)    ; a portamento ends on reaching its distance
        ld d,(ix+TONE_DELTA+1)
        bit 7,(ix+TS_STEP+1)
        jr z,_up
        ex de,hl
_up:    call SignedLess
        jr c,_tx
        ld a,(ix+SLIDE_NOTE)
        ld (ix+NOTE),a
        xor a
        ld (ix+TS_COUNT),a
        ld (ix+CUR_SLIDE),a
        ld (ix+CUR_SLIDE+1),a
_tx:    pop hl
        ret

; ---------------------------------------------------------------------------------------------
; Data.

SigPT3: db "ProTracker 3."
SigNx:  db "Nebrix Tracker II"

; Note tables 0, 1, 2 and 4, packed for GenNotes: 12 periods, then 11 bytes of bits for notes
; 12..95. Table 3 is table 0 moved up by one note.
NoteData:
; table 0: ProTracker 3.3
        dw 3106, 2931, 2767, 2611, 2465, 2327, 2196, 2073, 1956, 1847, 1743, 1645
        db 02Dh, 068h, 001h, 052h, 000h, 04Ch, 020h, 030h, 070h, 098h, 0F0h
; table 1: Sound Tracker
        dw 3832, 3600, 3424, 3200, 3032, 2856, 2696, 2544, 2400, 2272, 2136, 2016
        db 000h, 000h, 000h, 000h, 028h, 0E0h, 0C9h, 02Ah, 05Dh, 0A9h, 0F0h
; table 2: ASM or PSC (1.75 MHz)
        dw 3344, 3157, 2980, 2812, 2655, 2506, 2365, 2232, 2107, 1989, 1877, 1772
        db 04Ah, 0C0h, 042h, 020h, 094h, 006h, 004h, 01Ch, 082h, 023h, 0F0h
; table 4: Zorvane NATURAL Cmaj/Am
        dw 2880, 2700, 2560, 2400, 2304, 2160, 2025, 1920, 1800, 1728, 1620, 1536
        db 000h, 000h, 020h, 000h, 000h, 002h, 042h, 080h, 002h, 000h, 000h

CodeEnd:

; ---------------------------------------------------------------------------------------------
; Variables, after the code.

VolTab          EQU CodeEnd             ; 256: volume x amplitude levels
Chip1           EQU VolTab+256          ; chip 1's variables
Chan1           EQU Chip1+CHIP_SIZE+CH_LEAD ; chip 1's channels A, B, C
Tabs1           EQU Chip1+CHIP_SIZE+3*CH_SIZE ; chip 1's note table (192), pattern table (2),
PatTab1         EQU Tabs1+192           ; sample (64) and ornament (32) addresses
SmpTab1         EQU Tabs1+194
OrnTab1         EQU Tabs1+258
        IF TURBO
Chip2           EQU Tabs1+290
Chan2           EQU Chip2+CHIP_SIZE+CH_LEAD
Tabs2           EQU Chip2+CHIP_SIZE+3*CH_SIZE
VarsEnd         EQU Tabs2+290
        ELSE
VarsEnd         EQU Tabs1+290
        ENDIF
VarsLength      EQU VarsEnd-CodeEnd

        END
