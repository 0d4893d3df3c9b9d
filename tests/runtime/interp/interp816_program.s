; A small 65816 program run by the interpreter tests: arithmetic, decimal
; mode, sorting, a CRC, a block move, calls of every kind, stack-relative
; data, an emulation-mode section and a native interrupt. Each part leaves
; its result in bank 0 at $0200 and up; the test computes the same values.
; Ends with STP.
.p816
.smart

RES       = $0200   ; results, see the test for the layout
SORTBUF   = $0300
COPYDST   = $1000   ; in bank $7E

.segment "CODE"
reset:
        clc
        xce                     ; native mode
        rep #$30
        ldx #$01FF
        txs
        lda #$0000
        tcd
        phk
        plb                     ; DB = 0

; 1. 16 x 16 -> 32 multiply by shift and add
        lda #$1234
        sta $10
        lda #$0567
        sta $12
        jsr mul16
        lda $14
        sta RES+0
        lda $16
        sta RES+2

; 2. decimal counting in 16 bits: 1234 increments give $1234
        sed
        lda #$0000
        ldx #1234
@bcd:   clc
        adc #$0001
        dex
        bne @bcd
        cld
        sta RES+4

; 3. 8-bit bubble sort of the table copied to SORTBUF
        sep #$20
        ldx #15
@cp:    lda table,x
        sta SORTBUF,x
        dex
        bpl @cp
@pass:  ldy #0                  ; swapped flag
        ldx #0
@cmp:   lda SORTBUF,x
        cmp SORTBUF+1,x
        bcc @next
        beq @next
        xba
        lda SORTBUF+1,x
        sta SORTBUF,x
        xba
        sta SORTBUF+1,x
        ldy #1
@next:  inx
        cpx #15
        bne @cmp
        cpy #0
        bne @pass
        rep #$20

; 4. CRC-16 (polynomial $1021, initial $FFFF) over the unsorted table
        lda #$FFFF
        sta $20
        ldy #0
@byte:  sep #$20
        lda table,y
        rep #$20
        and #$00FF
        xba
        eor $20
        ldx #8
@bit:   asl a
        bcc @nox
        eor #$1021
@nox:   dex
        bne @bit
        sta $20
        iny
        cpy #16
        bne @byte
        lda $20
        sta RES+6

; 5. block move of the table to $7E:1000, then DB back to 0
        lda #15
        ldx #table
        ldy #COPYDST
        .byte $54, $7E, $00     ; MVN from bank 0 to bank $7E
        phk
        plb

; 6. calls: JSL/RTL, JSR (abs,X) through a table, PEA and stack-relative reads
        lda #$0000
        jsl farsub              ; adds $0100
        ldx #2
        jsr (jumps,x)           ; adds $0020
        ldx #0
        jsr (jumps,x)           ; adds $0003
        sta RES+8               ; expect $0123
        pea $BEEF
        pea $CAFE
        lda 3,s                 ; $BEEF
        clc
        adc 1,s                 ; + $CAFE
        sta RES+10
        pla
        pla
        per @here
@here:  pla
        sta RES+12              ; address of @here

; 7. an emulation-mode section: 8-bit stack in page 1, then back
        sec
        xce
        .a8
        .i8
        lda #$5A
        pha
        lda #$00
        pla
        sta RES+14              ; $5A
        tsx
        stx RES+15              ; $FF
        clc
        xce
        rep #$30

; 8. software interrupt: COP runs a native handler that returns with RTI
        lda #$0000
        cop $00
        sta RES+16              ; $4321 from the handler

; 9. (dp),Y, [dp],Y and long,X reads of the copy
        lda #COPYDST
        sta $30
        sep #$20
        lda #$7E
        sta $32
        rep #$20
        ldy #4
        lda [$30],y             ; bytes 4 and 5 of the copy
        sta RES+18
        ldx #6
        lda f:$7E0000+COPYDST,x ; bytes 6 and 7
        sta RES+20
        stp

mul16:  stz $14
        stz $16
        ldx #16
@loop:  lsr $12
        bcc @skip
        clc
        lda $14
        adc $10
        sta $14
        lda $16
        adc $18
        sta $16
@skip:  asl $10
        rol $18
        dex
        bne @loop
        rts

farsub: clc
        adc #$0100
        rtl

add3:   clc
        adc #$0003
        rts
add20:  clc
        adc #$0020
        rts

cophandler:
        lda #$4321
        rti

jumps:  .word add3, add20

table:  .byte $3C, $01, $F0, $7F, $80, $22, $22, $09
        .byte $FF, $00, $5A, $A5, $10, $C3, $66, $99

.segment "VECTORS"
        .word 0, 0              ; $FFE0
        .word cophandler        ; $FFE4 COP
        .word 0, 0, 0, 0, 0     ; $FFE6-$FFEF
        .word 0, 0, 0, 0, 0, 0  ; $FFF0-$FFFB
        .word reset             ; $FFFC
        .word 0                 ; $FFFE
